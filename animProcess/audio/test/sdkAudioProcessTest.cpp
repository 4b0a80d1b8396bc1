// The real qnr-anim on the bundled resources, with a fake robot body and
// engine and its audio output captured: audio the engine streams in (117
// prepare, 118 chunks, 119 complete, 120 cancel) plays through the audio
// engine, and every step comes back as a status (235: samples sent, samples
// played, state).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/soundstage/testing/soundFolder.h"

using namespace DrelTest;

namespace {

constexpr uint8_t kStatusTag = 235;
constexpr uint32_t kChunkSamples = 512;

enum State : uint8_t { kChunk = 1, kCompleted = 2, kCancelled = 3, kPrepareFailed = 4, kOverflow = 7 };

struct Status {
  uint32_t sent = 0;
  uint32_t played = 0;
  uint8_t state = 0;
  bool operator==(const Status& other) const {
    return sent == other.sent && played == other.played && state == other.state;
  }
};

std::ostream& operator<<(std::ostream& out, const Status& status) {
  return out << "{sent " << status.sent << ", played " << status.played << ", state " << int(status.state) << "}";
}

Bytes Prepare(uint16_t volume, uint16_t rate) {
  Bytes bytes = {117, 0, 0, 0, 0};
  std::memcpy(&bytes[1], &volume, 2);
  std::memcpy(&bytes[3], &rate, 2);
  return bytes;
}

Bytes Chunk(const std::vector<int16_t>& samples, uint16_t size = kChunkSamples * 2) {
  Bytes bytes(1027, 0);
  bytes[0] = 118;
  std::memcpy(&bytes[1], &size, 2);
  std::memcpy(&bytes[3], samples.data(), std::min<size_t>(samples.size() * 2, 1024));
  return bytes;
}

const Bytes kComplete = {119};
const Bytes kCancel = {120};

class SdkAudioProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_robot.IsOpen() && _engine.Socket().IsOpen());
    _anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, _root.Root(), DREL_RESOURCE_TREE,
                                               "kWriteAudioOutputCapture = 1\n");
    ASSERT_TRUE(_anim->Started());
    std::string clientPath;
    ASSERT_TRUE(_robot.AwaitHello(clientPath)) << _anim->Output();
    ASSERT_TRUE(_engine.SayHello()) << _anim->Output();
  }

  void Send(const Bytes& bytes) { ASSERT_TRUE(_engine.Socket().Send(bytes)); }

  bool NextStatus(Status& status, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    Bytes bytes;
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (!_engine.Socket().Receive(bytes, std::max(left, std::chrono::milliseconds(0)))) return false;
      if (bytes.size() == 10 && bytes[0] == kStatusTag) {
        std::memcpy(&status.sent, &bytes[1], 4);
        std::memcpy(&status.played, &bytes[5], 4);
        status.state = bytes[9];
        return true;
      }
    }
    return false;
  }

  Status ExpectStatus() {
    Status status;
    EXPECT_TRUE(NextStatus(status)) << "no status came";
    return status;
  }

  void ExpectNoStatus(std::chrono::milliseconds window = std::chrono::milliseconds(500)) {
    Status status;
    EXPECT_FALSE(NextStatus(status, window)) << "unexpected " << status;
  }

  // Streams count chunks of the tone, a few at a time so that the statuses
  // never pile up in the engine's socket; the statuses in order.
  std::vector<Status> StreamChunks(size_t count) {
    std::vector<Status> statuses;
    for (size_t done = 0; done < count;) {
      const size_t batch = std::min<size_t>(8, count - done);
      for (size_t i = 0; i < batch; ++i) Send(Chunk(_tone));
      for (size_t i = 0; i < batch; ++i) statuses.push_back(ExpectStatus());
      done += batch;
    }
    return statuses;
  }

  std::vector<int16_t> Capture() {
    EXPECT_EQ(_anim->Terminate(), 0) << _anim->Output();
    const std::vector<std::string> captures =
        Drel::Util::FileUtils::FilesInDirectory(_anim->CachePath() + "/sound", true, {"wav"});
    EXPECT_EQ(captures.size(), 1u);
    return captures.empty() ? std::vector<int16_t>{} : Drel::AudioEngine::Testing::ReadCapture(captures[0]);
  }

  Drel::Testing::ScopedSysRoot _root;
  FakeRobotBody _robot{_root.Path("/dev/socket/_anim_robot_server_0")};
  FakeEngine _engine{_root.Path("/tmp/engine_client"), _root.Path("/dev/socket/_engine_anim_server_0")};
  std::unique_ptr<QnrAnimUnderTest> _anim;
  const std::vector<int16_t> _tone = Drel::AudioEngine::Testing::Tone(kChunkSamples, 12000, 32);
};

size_t LoudSamples(const std::vector<int16_t>& capture) {
  size_t loud = 0;
  for (const int16_t sample : capture) loud += std::abs(sample) > 1000;
  return loud;
}

TEST_F(SdkAudioProcess, ChunksReportTheirCountsPlaybackStartsPastAFifthOfASecondAndCompleteEndsIt) {
  Send(Prepare(100, 16000));
  // Six chunks are 0.192 s: nothing plays, however long the engine waits.
  const std::vector<Status> first = StreamChunks(6);
  for (uint32_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], (Status{i * kChunkSamples, 0, kChunk})) << i;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(StreamChunks(1)[0], (Status{6 * kChunkSamples, 0, kChunk}));
  // The seventh passed 0.2 s: by the eighth some has played.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Status eighth = StreamChunks(1)[0];
  EXPECT_EQ(eighth.sent, 7 * kChunkSamples);
  EXPECT_GT(eighth.played, 0u);
  EXPECT_EQ(eighth.state, kChunk);

  Send(kComplete);
  EXPECT_EQ(ExpectStatus(), (Status{0, 0, kCompleted}));
  ExpectNoStatus();
  // Every buffered sample played before the end came: 8 chunks at twice the
  // rate in the output, less the tone's zero crossings.
  EXPECT_GT(LoudSamples(Capture()), 8 * kChunkSamples * 2 * 8 / 10);
}

TEST_F(SdkAudioProcess, PreparesOutsideTheVolumeOrRateRangesFail) {
  struct Case {
    uint16_t volume;
    uint16_t rate;
    bool accepted;
  };
  for (const Case& c : {Case{100, 16025, true}, Case{100, 16026, false}, Case{101, 16000, false},
                        Case{100, 7999, false}, Case{0, 8000, true}}) {
    SCOPED_TRACE("volume " + std::to_string(c.volume) + " rate " + std::to_string(c.rate));
    Send(Prepare(c.volume, c.rate));
    if (!c.accepted) {
      EXPECT_EQ(ExpectStatus(), (Status{0, 0, kPrepareFailed}));
      Send(Chunk(_tone));  // dropped: no stream is open
      ExpectNoStatus(std::chrono::milliseconds(200));
      continue;
    }
    EXPECT_EQ(StreamChunks(1)[0], (Status{0, 0, kChunk}));
    Send(kCancel);
    EXPECT_EQ(ExpectStatus(), (Status{0, 0, kCancelled}));
  }
}

TEST_F(SdkAudioProcess, ACancelEndsTheStreamAndNothingComesAfterIt) {
  Send(Prepare(100, 16000));
  StreamChunks(8);
  Send(kCancel);
  EXPECT_EQ(ExpectStatus(), (Status{0, 0, kCancelled}));
  ExpectNoStatus();
  Send(Chunk(_tone));
  ExpectNoStatus(std::chrono::milliseconds(200));
}

TEST_F(SdkAudioProcess, AStreamCompletedBeforeAFifthOfASecondStillPlays) {
  Send(Prepare(50, 16000));
  StreamChunks(3);
  Send(kComplete);
  EXPECT_EQ(ExpectStatus(), (Status{0, 0, kCompleted}));
  // Volume 50 is half level, not silence.
  const std::vector<int16_t> capture = Capture();
  int16_t peak = 0;
  for (const int16_t sample : capture) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(sample)));
  EXPECT_NEAR(peak, 6000, 300);
  EXPECT_GT(LoudSamples(capture), 3 * kChunkSamples * 2 * 7 / 10);
}

TEST_F(SdkAudioProcess, AStreamPreparedRightAfterACancelPlaysToItsOwnEnd) {
  Send(Prepare(100, 16000));
  StreamChunks(8);
  Send(kCancel);
  Send(Prepare(100, 16000));
  EXPECT_EQ(ExpectStatus(), (Status{0, 0, kCancelled}));
  // The cancelled stream's completion arrives now; it belongs to that stream.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<Status> second = StreamChunks(10);
  for (uint32_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i].sent, i * kChunkSamples) << i;
    EXPECT_EQ(second[i].state, kChunk) << i;
  }
  Send(kComplete);
  EXPECT_EQ(ExpectStatus(), (Status{0, 0, kCompleted}));
  ExpectNoStatus();
}

TEST_F(SdkAudioProcess, MoreThanAHundredThousandSamplesWaitingOverflowAndCloseTheStream) {
  Send(Prepare(100, 16000));
  std::vector<Status> statuses;
  // Eight chunks a tick outrun the playback; after the overflow the rest of
  // a batch is dropped without a word.
  while (statuses.empty() || statuses.back().state == kChunk) {
    ASSERT_LT(statuses.size(), 2000u) << "no overflow";
    for (int i = 0; i < 8; ++i) Send(Chunk(_tone));
    for (int i = 0; i < 8 && (statuses.empty() || statuses.back().state == kChunk); ++i) {
      statuses.push_back(ExpectStatus());
    }
  }
  ASSERT_GE(statuses.size(), 2u);
  const Status overflow = statuses.back();
  EXPECT_EQ(overflow.state, kOverflow);
  EXPECT_GT(overflow.sent - overflow.played, 100000u);
  // The refused chunk reported its counts first, and every chunk before it
  // found room.
  EXPECT_EQ(statuses[statuses.size() - 2], (Status{overflow.sent, overflow.played, kChunk}));
  for (size_t i = 0; i + 2 < statuses.size(); ++i) EXPECT_LE(statuses[i].sent - statuses[i].played, 100000u) << i;
  // Cleaned up: later chunks are dropped, and a new stream may start.
  Send(Chunk(_tone));
  ExpectNoStatus(std::chrono::milliseconds(200));
  Send(Prepare(100, 16000));
  EXPECT_EQ(StreamChunks(1)[0], (Status{0, 0, kChunk}));
}

TEST_F(SdkAudioProcess, AChunkLargerThanItsBufferIsRefusedAndTheStreamStaysOpen) {
  Send(Prepare(100, 16000));
  Send(Chunk(_tone, 1025));
  EXPECT_EQ(ExpectStatus(), (Status{0, 0, 6}));
  EXPECT_EQ(StreamChunks(1)[0], (Status{0, 0, kChunk}));
  EXPECT_EQ(_anim->Terminate(), 0);
  EXPECT_NE(_anim->Output().find("Chunk size 1025 is above 1024 bytes"), std::string::npos) << _anim->Output();
}

}  // namespace
