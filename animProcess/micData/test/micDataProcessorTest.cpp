/*
 * Drives the microphone processor through a recording system double: chunks go in by
 * ProcessMicDataPayload, wait in a queue until Init, and come out as blocks at the recognizer
 * double and as direction messages. The work runs on other threads, so tests wait for a number of
 * blocks first and then for as many directions, which are sent later. Numbered chunks show loss,
 * repeats and order, while noise made for a known direction checks the direction search. The
 * integer filter is compared with a floating-point version of its formula.
 */
#include "animProcess/micData/micDataProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/micData/micDataInfo.h"
#include "animProcess/micData/testing/micDataDoubles.h"
#include "coretech/common/console/consoleVar.h"
#include "drel/audioUtil/waveFile.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/waitFor.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/micArrayKit/testing/arraySignal.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

CONSOLE_VAR_EXTERN(int32_t, kDevForceProcessState);

namespace {

using ProcessLink::RobotToEngineTag;
using Testing::RecordingMicDataSystem;
using Testing::RecordingRecognizer;

// The variable takes a state's number plus one.
constexpr int32_t kForceNone = 1 + static_cast<int32_t>(ProcessState::None);

// samples must point at a full raw frame, 640 samples for four microphones, since the copy takes
// sizeof(chunk.data) bytes.
ProcessLink::MicData Chunk(uint32_t timestamp, const int16_t* samples, uint32_t status = 0) {
  ProcessLink::MicData chunk{};
  std::memcpy(chunk.data, samples, sizeof(chunk.data));
  chunk.timestamp = timestamp;
  chunk.status = status;
  return chunk;
}

// Microphone 0 holds value throughout, the others its negation.
ProcessLink::MicData NumberedChunk(uint32_t timestamp, int16_t value) {
  // Because of the sign, a block taken from a wrong microphone differs from the expected one,
  // except for value 0.
  std::vector<int16_t> samples(MicArrayKit::kRawFrameSamples, static_cast<int16_t>(-value));
  std::fill_n(samples.begin(), MicArrayKit::kFrameSamples, value);
  return Chunk(timestamp, samples.data());
}

// Sets a process-wide variable for the length of a scope and then puts the old value back, so a
// forced state does not leak into later tests. It must be a named local: a temporary would end at
// once.
class ForcedState {
 public:
  explicit ForcedState(int32_t value) : _before(kDevForceProcessState) { kDevForceProcessState = value; }
  ~ForcedState() { kDevForceProcessState = _before; }

 private:
  int32_t _before;
};

class MicDataProcessorTest : public ::testing::Test {
 protected:
  MicDataProcessorTest() { system_.recognizer = &recognizer_; }

  // Flushes the queued messages and returns the 218s sent so far.
  std::vector<ProcessLink::MicDirection> Directions() {
    system_.Update(0);
    std::vector<ProcessLink::MicDirection> out;
    for (const auto& message : system_.Sent(RobotToEngineTag::micDirection)) out.push_back(message.Get_micDirection());
    return out;
  }
  // A block's direction is sent after the block has gone to the recognizer,
  // from the other thread: once the recognizer has heard n blocks, this
  // waits for n directions.
  std::vector<ProcessLink::MicDirection> DirectionsOnceSent(size_t n) {
    std::vector<ProcessLink::MicDirection> out;
    // Each poll replaces out with the full list. The result of the wait is not passed on, so a
    // caller that needs all n entries has to check the size.
    Drel::Testing::WaitFor([&] {
      out = Directions();
      return out.size() >= n;
    });
    return out;
  }

  // Declared before system_ so that it is destroyed after it: system_ holds a pointer to this
  // recognizer and calls it from another thread.
  RecordingRecognizer recognizer_;
  RecordingMicDataSystem system_;
};

TEST_F(MicDataProcessorTest, A101stChunkBeforeTheSwapDropsTheFirst) {
  // The None state passes microphone 0 on unchanged, which lets blocks be compared by value, and
  // it reports no direction.
  const ForcedState none(kForceNone);
  // The bound is inclusive, so chunks 0 to 100 are offered to a queue of 100 that nothing empties
  // before Init. Chunk 0 is lost, and block i must therefore hold i + 1.
  for (uint32_t i = 0; i <= MicDataProcessor::kRawQueueSize; ++i) {
    system_.ProcessMicDataPayload(NumberedChunk(i, static_cast<int16_t>(i)));
  }
  EXPECT_EQ(system_.GetMicDataProcessor()->GetIncomingMicDataPercentUsed(), 1.0f);
  system_.Init(nullptr);
  ASSERT_TRUE(recognizer_.WaitForBlocks(MicDataProcessor::kRawQueueSize));
  const auto blocks = recognizer_.Blocks();
  ASSERT_EQ(blocks.size(), MicDataProcessor::kRawQueueSize);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i], AudioUtil::AudioChunk(MicArrayKit::kFrameSamples, static_cast<int16_t>(i + 1))) << i;
  }
  const auto directions = DirectionsOnceSent(MicDataProcessor::kRawQueueSize);
  ASSERT_EQ(directions.size(), MicDataProcessor::kRawQueueSize);
  for (size_t i = 0; i < directions.size(); ++i) {
    EXPECT_EQ(directions[i].timestamp, i + 1);
    EXPECT_EQ(directions[i].data.direction, MicImmediateDirection::kNoDirection);
  }
}

TEST_F(MicDataProcessorTest, TheRecognizerHearsEveryBlockOnceInOrderAndWhole) {
  // Flat out, as fast as the queue takes them without dropping; the
  // recognizer now and then slow, so the ring fills and the raw thread waits.
  const ForcedState none(kForceNone);
  recognizer_.slowEvery = 40;
  system_.Init(nullptr);
  constexpr int kChunks = 2000;
  // Holding back above 90 percent keeps this loop from overrunning the queue, which would drop the
  // oldest chunk, and the count would then never reach 2000.
  for (int i = 0; i < kChunks; ++i) {
    while (system_.GetMicDataProcessor()->GetIncomingMicDataPercentUsed() > 0.9f) std::this_thread::yield();
    system_.ProcessMicDataPayload(NumberedChunk(static_cast<uint32_t>(i), static_cast<int16_t>(i)));
  }
  ASSERT_TRUE(recognizer_.WaitForBlocks(kChunks));
  // Gives a block that is delivered twice time to arrive, so that the exact count below catches
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto blocks = recognizer_.Blocks();
  ASSERT_EQ(blocks.size(), static_cast<size_t>(kChunks));
  for (int i = 0; i < kChunks; ++i) {
    ASSERT_EQ(blocks[i], AudioUtil::AudioChunk(MicArrayKit::kFrameSamples, static_cast<int16_t>(i))) << i;
  }
}

// The filter's formula, in exact arithmetic.
std::vector<int16_t> FilterByFormula(const std::vector<int16_t>& input) {
  // v is a running average scaled by 1024 and started at the first sample, so a constant input
  // gives 0. After a steady 1000, v is 1,024,000; an input of 1100 makes it 1,024,100, whose
  // average floors to 1000, and the output is 100 * 8 = 800. The input must not be empty, as its
  // first element is read.
  std::vector<int16_t> out;
  double v = input[0] * 1024.0;
  for (int16_t w : input) {
    v = w + std::floor(v * 1023.0 / 1024.0);
    // The value can exceed 16 bits, and only the low 16 are kept: a jump from a steady -32768 to
    // 32767 gives 65472 * 8 = 523776, which becomes -512.
    const long long value = static_cast<long long>((w - std::floor(v / 1024.0)) * 8.0);
    out.push_back(static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)));
  }
  return out;
}

// Constant full scale gives 0 throughout, the ramp climbs from -32768 to 31216, and the square
// flips every 700 samples, which makes the output wrap.
TEST(MicDataProcessorFilter, FollowsItsFormulaAtFullScale) {
  struct Case {
    const char* name;
    std::vector<int16_t> input;
  };
  std::vector<int16_t> rising(4000);
  for (size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<int16_t>(-32768 + 16 * i);
  std::vector<int16_t> alternating(4000);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = (i / 700) % 2 ? 32767 : -32768;
  for (const Case& c : {Case{"full scale up", std::vector<int16_t>(20000, 32767)},
                        Case{"full scale down", std::vector<int16_t>(20000, -32768)},
                        Case{"ramp", rising}, Case{"square", alternating}}) {
    SCOPED_TRACE(c.name);
    // The filter's state is carried from sample to sample through this variable. It must start as
    // the formula's v does, at the first sample times 1024, or the two runs would differ from the
    // start.
    int32_t running = c.input[0] * 1024;
    std::vector<int16_t> out;
    for (int16_t w : c.input) out.push_back(MicDataProcessor::FilterDC(&running, w));
    EXPECT_EQ(out, FilterByFormula(c.input));
  }
}

// The noise comes from direction 4, yet with this status no direction may be reported.
TEST_F(MicDataProcessorTest, SingleMicrophoneStatusFiltersMicrophoneZeroWithoutDirection) {
  system_.Init(nullptr);
  const auto raw =
      MicArrayKit::Testing::FramesFromDirection(MicArrayKit::Testing::WhiteNoise(40 * 160, 3000.0f, 9), 4);
  std::vector<int16_t> mic0;
  for (size_t f = 0; f < 40; ++f) {
    // The first 160 of each 640 samples are microphone 0. They are joined into one run because the
    // filter's state carries over between blocks; starting afresh at each block would give other
    // values.
    mic0.insert(mic0.end(), &raw[f * 640], &raw[f * 640 + 160]);
    system_.ProcessMicDataPayload(Chunk(f, &raw[f * 640], MicDataProcessor::kStatusSingleMic));
  }
  ASSERT_TRUE(recognizer_.WaitForBlocks(40));
  std::vector<int16_t> heard;
  for (const auto& block : recognizer_.Blocks()) heard.insert(heard.end(), block.begin(), block.end());
  EXPECT_EQ(heard, FilterByFormula(mic0));
  EXPECT_EQ(system_.GetMicDataProcessor()->GetProcessState(), ProcessState::NoProcessingSingleMic);
  for (const auto& direction : DirectionsOnceSent(40)) {
    EXPECT_EQ(direction.data.direction, MicImmediateDirection::kNoDirection);
    EXPECT_EQ(direction.data.selectedDirection, MicImmediateDirection::kNoDirection);
  }
}

// The three directions share one system, so each round clears the sent list and counts blocks from
// where the last round ended. Clearing is possible here because the previous round has already
// waited for its 60 directions.
TEST_F(MicDataProcessorTest, NoiseFromADirectionIsReportedThere) {
  system_.Init(nullptr);
  for (size_t direction : {1u, 6u, 10u}) {
    SCOPED_TRACE(direction);
    system_.sent.clear();
    const auto raw = MicArrayKit::Testing::FramesFromDirection(
        MicArrayKit::Testing::WhiteNoise(60 * 160, 3000.0f, 20 + direction), direction);
    const size_t before = recognizer_.Blocks().size();
    for (size_t f = 0; f < 60; ++f) system_.ProcessMicDataPayload(Chunk(f, &raw[f * 640]));
    ASSERT_TRUE(recognizer_.WaitForBlocks(before + 60));
    int onDirection = 0;
    for (const auto& sample : DirectionsOnceSent(60)) onDirection += sample.data.direction == direction ? 1 : 0;
    // Up to 10 of the 60 blocks may point elsewhere, which leaves the search room to move over
    // from the previous direction.
    EXPECT_GE(onDirection, 50);
    EXPECT_EQ(system_.GetMicDataProcessor()->GetDominantDirection(), direction);
    EXPECT_EQ(system_.GetMicDataProcessor()->GetProcessState(), ProcessState::SigEsBeamformingOn);
  }
}

// A job that arrives while the raw thread is between handing a chunk to the
// jobs and crediting them (as a trigger on another thread may add one) did
// not get that chunk and is not credited with it: its recording holds
// exactly the chunks it counts, from the next chunk on.
TEST_F(MicDataProcessorTest, AJobAddedBetweenAChunkAndItsCreditStartsWithTheNextChunk) {
  const ForcedState none(kForceNone);
  Drel::Testing::ScopedSysRoot root;
  const std::string folder = root.Path("/cache/micdata", false);
  constexpr int16_t kAddedAt = 3;
  constexpr uint32_t kChunksToRecord = 5;
  std::promise<std::string> written;
  // Acts when the recognizer is given the chunk of value 3, in the middle of that chunk's
  // handling, which fixes the moment of the addition without any sleeping.
  recognizer_.onNotch = [&](const AudioUtil::AudioSample* samples, size_t) {
    if (samples[0] != kAddedAt) return;
    auto job = std::make_shared<MicDataInfo>();
    job->SetWriteLocation(folder, "late");
    job->EnableDataCollect(MicDataType::Raw, true);
    job->SetTimeToRecord(kChunksToRecord * MicDataInfo::kBlockDuration_ms);
    job->SetAudioWrittenCallback([&written](const std::string& path) { written.set_value(path); });
    system_.AddMicDataJob(job, false);
  };
  // All 12 chunks are queued before Init, so those the job needs, 4 to 8, are already waiting when
  // it is added.
  for (int16_t i = 0; i < 12; ++i) system_.ProcessMicDataPayload(NumberedChunk(static_cast<uint32_t>(i), i));
  system_.Init(nullptr);

  auto path = written.get_future();
  ASSERT_EQ(path.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string rawPath = path.get();
  // The writer renames the finished file into place.
  for (int i = 0; i < 6000 && !Util::FileUtils::FileExists(rawPath); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(Util::FileUtils::FileExists(rawPath)) << rawPath;
  std::vector<int16_t> heldByMicZero;
  for (const AudioUtil::AudioChunk& chunk : AudioUtil::WaveFile::ReadFile(rawPath, 640)) {
    // Every fourth sample belongs to microphone 0. The read size of 640 is a multiple of four, so
    // each piece starts with that microphone again.
    for (size_t i = 0; i < chunk.size(); i += MicDataInfo::kNumMicrophones) heldByMicZero.push_back(chunk[i]);
  }
  // Chunks 4 to 8 make 5 * 160 = 800 samples. A job wrongly credited with chunk 3 would end one
  // chunk early and hold just 640.
  std::vector<int16_t> expected;
  for (int16_t chunk = kAddedAt + 1; chunk <= kAddedAt + static_cast<int16_t>(kChunksToRecord); ++chunk) {
    expected.insert(expected.end(), MicDataInfo::kSamplesPerMicPerBlock, chunk);
  }
  ASSERT_EQ(heldByMicZero.size(), expected.size()) << "samples of microphone 0";
  EXPECT_EQ(heldByMicZero, expected);
}

TEST_F(MicDataProcessorTest, TheBlockWhereTheBodyStopsResetsTheAdaptation) {
  // While the body moves the direction is not reported; the first still
  // block is silent, so after a reset the search has nothing at all to go on,
  // while without one the moving block's noise would still be in its window.
  system_.Init(nullptr);
  const auto raw =
      MicArrayKit::Testing::FramesFromDirection(MicArrayKit::Testing::WhiteNoise(10 * 160, 3000.0f, 4), 2);
  for (size_t f = 0; f < 10; ++f) {
    system_.ProcessMicDataPayload(Chunk(f, &raw[f * 640], MicDataProcessor::kStatusMoving));
  }
  const std::vector<int16_t> silence(640, 0);
  // The status is 0 here, so this chunk is the change from moving to still that brings the reset.
  system_.ProcessMicDataPayload(Chunk(10, silence.data()));
  ASSERT_TRUE(recognizer_.WaitForBlocks(11));
  const auto directions = DirectionsOnceSent(11);
  ASSERT_EQ(directions.size(), 11u);
  for (size_t f = 0; f < 10; ++f) EXPECT_EQ(directions[f].data.direction, MicImmediateDirection::kNoDirection);
  EXPECT_EQ(directions[10].data.confidence, 0);
  for (float value : directions[10].data.values) EXPECT_EQ(value, 0.0f);
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
