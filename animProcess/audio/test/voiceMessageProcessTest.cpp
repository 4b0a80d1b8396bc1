// The real qnr-anim on the bundled resources, with a fake robot body and
// engine and its audio output captured: the engine's wave files play one
// after another, each announced when it begins (230) and when it ends (231).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/soundstage/testing/soundFolder.h"

using namespace DrelTest;

namespace {

constexpr uint8_t kPlaybackAudioFile = 152;
constexpr uint8_t kPlaybackBegin = 230;
constexpr uint8_t kPlaybackEnd = 231;

Bytes WithPath(uint8_t tag, const std::string& path) {
  Bytes bytes = {tag, static_cast<uint8_t>(path.size())};
  bytes.insert(bytes.end(), path.begin(), path.end());
  return bytes;
}

// Where the samples of sound start in capture, within a tolerance of two
// steps for the engine's float round trip; npos when they are not there.
size_t Find(const std::vector<int16_t>& capture, const std::vector<int16_t>& sound, size_t from = 0) {
  for (size_t start = from; start + sound.size() <= capture.size(); ++start) {
    size_t i = 0;
    while (i < sound.size() && std::abs(capture[start + i] - sound[i]) <= 2) ++i;
    if (i == sound.size()) return start;
  }
  return std::string::npos;
}

// qnr-anim with both links up and its audio output captured; the engine
// looks past what the process sends it on its own.
class QnrAnimVoiceMessage : public ::testing::Test {
 protected:
  QnrAnimVoiceMessage()
      : files("voice"),
        robot(root.Path("/dev/socket/_anim_robot_server_0")),
        engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0")) {}

  void SetUp() override {
    ASSERT_TRUE(robot.IsOpen() && engine.Socket().IsOpen());
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), DREL_RESOURCE_TREE,
                                              "kWriteAudioOutputCapture = 1\n");
    ASSERT_TRUE(anim->Started());
    // The streamer's status goes to the engine every second tick on its own.
    engine.Socket().IgnoreTags({243, 233});  // status and the microphone queue fill
    ASSERT_TRUE(ExchangeHellos(robot, engine)) << anim->Output();
  }

  // The next count playback messages (230 and 231), fewer when they stop.
  std::vector<Bytes> HearPlayback(size_t count) {
    std::vector<Bytes> heard;
    Bytes bytes;
    while (heard.size() < count && engine.Socket().Receive(bytes)) {
      if (bytes[0] == kPlaybackBegin || bytes[0] == kPlaybackEnd) heard.push_back(bytes);
    }
    return heard;
  }

  Drel::Testing::ScopedSysRoot root;
  Drel::AudioEngine::Testing::TemporarySoundFolder files;
  FakeRobotBody robot;
  FakeEngine engine;
  std::unique_ptr<QnrAnimUnderTest> anim;
};

TEST_F(QnrAnimVoiceMessage, FilesPlayInTurnAndTheEngineHearsEachBeginAndEnd) {
  // At the engine's own rate, so the capture holds the very samples.
  const std::vector<int16_t> first = Drel::AudioEngine::Testing::Tone(8000, 8000, 40);
  const std::vector<int16_t> second = Drel::AudioEngine::Testing::Tone(6000, 5000, 64);
  files.WriteWave("first.wav", first);
  files.WriteWave("second.wav", second);
  const std::string corrupt = files.Banks() + "/corrupt.wav";
  std::ofstream(corrupt) << "RIFF\x10\0\0\0WAVEfmt not really a wave file";
  const std::string fifo = files.Banks() + "/fifo.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = files.Banks() + "/missing.wav";

  for (const std::string& path : {missing, fifo, corrupt, files.Banks() + "/first.wav", files.Banks() + "/second.wav"}) {
    ASSERT_TRUE(engine.Socket().Send(WithPath(kPlaybackAudioFile, path)));
  }
  // The corrupt file ends without a beginning, and the next one goes on:
  // each begins only after the one before it has ended.
  const std::vector<Bytes> expected = {
      WithPath(kPlaybackEnd, corrupt),
      WithPath(kPlaybackBegin, files.Banks() + "/first.wav"),
      WithPath(kPlaybackEnd, files.Banks() + "/first.wav"),
      WithPath(kPlaybackBegin, files.Banks() + "/second.wav"),
      WithPath(kPlaybackEnd, files.Banks() + "/second.wav"),
  };
  EXPECT_EQ(HearPlayback(expected.size()), expected) << anim->Output();
  // Nothing for the missing path and the fifo, then or later.
  Bytes bytes;
  while (engine.Socket().Receive(bytes, std::chrono::milliseconds(300))) {
    EXPECT_NE(bytes[0], kPlaybackBegin);
    EXPECT_NE(bytes[0], kPlaybackEnd);
  }

  EXPECT_EQ(anim->Terminate(), 0) << anim->Output();
  const std::string log = anim->Output();
  EXPECT_NE(log.find("AudioPlaybackSystem.AddAudioPlaybackJob.NoFile"), std::string::npos) << log;
  EXPECT_NE(log.find("AudioPlaybackSystem.AddAudioPlaybackJob.NotAFile"), std::string::npos) << log;
  EXPECT_NE(log.find("Could not load '" + corrupt + "'"), std::string::npos) << log;

  const std::vector<std::string> captures =
      Drel::Util::FileUtils::FilesInDirectory(anim->CachePath() + "/sound", true, {"wav"});
  ASSERT_EQ(captures.size(), 1u);
  const std::vector<int16_t> capture = Drel::AudioEngine::Testing::ReadCapture(captures[0]);
  const size_t firstAt = Find(capture, first);
  ASSERT_NE(firstAt, std::string::npos) << "the first file is not in the output";
  EXPECT_NE(Find(capture, second, firstAt + first.size()), std::string::npos) << "the second file does not follow";
}

// The path was a file when its request was queued and is a fifo by the time
// the loader opens it: the loader refuses it at once, its job ends as a file
// that failed to load does, and the next request plays.
TEST_F(QnrAnimVoiceMessage, AFifoSwappedInAfterQueueingEndsItsJobAndTheNextPlays) {
  // Two seconds of sound: the swap below has all that time before the
  // loader reaches the second path, which is generous even on a busy
  // machine (the swap follows the queueing within a few milliseconds).
  files.WriteWave("long.wav", Drel::AudioEngine::Testing::Tone(64000, 8000, 40));
  files.WriteWave("swapped.wav", Drel::AudioEngine::Testing::Tone(8000, 8000, 40));
  files.WriteWave("after.wav", Drel::AudioEngine::Testing::Tone(8000, 5000, 64));
  const std::string longPath = files.Banks() + "/long.wav";
  const std::string swapped = files.Banks() + "/swapped.wav";
  const std::string after = files.Banks() + "/after.wav";

  // Both requests are checked and queued once the drive command behind them
  // has reached the body.
  IgnoreOwnStartMessages(robot.Socket());
  ASSERT_TRUE(SendAndAwaitAtBody(engine, robot,
                                 {WithPath(kPlaybackAudioFile, longPath), WithPath(kPlaybackAudioFile, swapped)}))
      << anim->Output();
  ASSERT_EQ(unlink(swapped.c_str()), 0);
  ASSERT_EQ(mkfifo(swapped.c_str(), 0600), 0);
  ASSERT_TRUE(engine.Socket().Send(WithPath(kPlaybackAudioFile, after)));

  const std::vector<Bytes> expected = {
      WithPath(kPlaybackBegin, longPath), WithPath(kPlaybackEnd, longPath), WithPath(kPlaybackEnd, swapped),
      WithPath(kPlaybackBegin, after),    WithPath(kPlaybackEnd, after),
  };
  EXPECT_EQ(HearPlayback(expected.size()), expected) << anim->Output();
  EXPECT_EQ(anim->Terminate(), 0) << anim->Output();
  EXPECT_NE(anim->Output().find("Could not load '" + swapped + "'"), std::string::npos) << anim->Output();
}

}  // namespace
