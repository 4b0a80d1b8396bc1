// The real qnr-anim on the bundled resources, with a fake robot body and
// engine and its audio output captured: the engine's wave files play one
// after another, each announced when it begins (230) and when it ends (231).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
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

TEST(QnrAnimVoiceMessage, FilesPlayInTurnAndTheEngineHearsEachBeginAndEnd) {
  Drel::Testing::ScopedSysRoot root;
  Drel::AudioEngine::Testing::TemporarySoundFolder files("voice");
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

  FakeRobotBody robot(root.Path("/dev/socket/_anim_robot_server_0"));
  FakeEngine engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
  ASSERT_TRUE(robot.IsOpen() && engine.Socket().IsOpen());
  QnrAnimUnderTest anim(QNR_ANIM_BINARY, root.Root(), DREL_RESOURCE_TREE, "kWriteAudioOutputCapture = 1\n");
  ASSERT_TRUE(anim.Started());
  std::string clientPath;
  ASSERT_TRUE(robot.AwaitHello(clientPath)) << anim.Output();
  ASSERT_TRUE(engine.SayHello()) << anim.Output();
  // The streamer's status goes to the engine every second tick on its own.
  engine.Socket().IgnoreTags({243, 233});  // status and the microphone queue fill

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
  std::vector<Bytes> heard;
  Bytes bytes;
  while (heard.size() < expected.size() && engine.Socket().Receive(bytes)) {
    if (bytes[0] == kPlaybackBegin || bytes[0] == kPlaybackEnd) heard.push_back(bytes);
  }
  EXPECT_EQ(heard, expected) << anim.Output();
  // Nothing for the missing path and the fifo, then or later.
  while (engine.Socket().Receive(bytes, std::chrono::milliseconds(300))) {
    EXPECT_NE(bytes[0], kPlaybackBegin);
    EXPECT_NE(bytes[0], kPlaybackEnd);
  }

  EXPECT_EQ(anim.Terminate(), 0) << anim.Output();
  const std::string log = anim.Output();
  EXPECT_NE(log.find("AudioPlaybackSystem.AddAudioPlaybackJob.NoFile"), std::string::npos) << log;
  EXPECT_NE(log.find("AudioPlaybackSystem.AddAudioPlaybackJob.NotAFile"), std::string::npos) << log;
  EXPECT_NE(log.find("Could not load '" + corrupt + "'"), std::string::npos) << log;

  const std::vector<std::string> captures =
      Drel::Util::FileUtils::FilesInDirectory(anim.CachePath() + "/sound", true, {"wav"});
  ASSERT_EQ(captures.size(), 1u);
  const std::vector<int16_t> capture = Drel::AudioEngine::Testing::ReadCapture(captures[0]);
  const size_t firstAt = Find(capture, first);
  ASSERT_NE(firstAt, std::string::npos) << "the first file is not in the output";
  EXPECT_NE(Find(capture, second, firstAt + first.size()), std::string::npos) << "the second file does not follow";
}

}  // namespace
