// One 10 ms block through the microphone processing (mic-array kit, voice
// activity, ring, direction history, beat detector), beside a floor that
// only copies the chunk and the block, in one run. Goal: a block costs at
// most 1.5 % of the 33 ms tick (share_of_33ms <= 0.015).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "animProcess/micData/micDataProcessor.h"
#include "animProcess/micData/micDataSystem.h"
#include "bench/floorRatio.h"
#include "platform/micArrayKit/testing/arraySignal.h"

namespace {

using Drel::Zorvel::MicData::MicDataProcessor;
using Drel::Zorvel::MicData::MicDataSystem;
namespace Kit = Drel::MicArrayKit;

constexpr double kTickPeriod_ns = 33e6;
constexpr double kGoalShare = 0.015;
constexpr size_t kFrames = 400;

void BM_ProcessRawAudioBlock(benchmark::State& state) {
  // The trigger thread takes the blocks; the raw thread idles without chunks.
  MicDataSystem system;
  system.Init(nullptr);
  MicDataProcessor* processor = system.GetMicDataProcessor();
  const std::vector<int16_t> frames =
      Kit::Testing::FramesFromDirection(Kit::Testing::WhiteNoise(kFrames * Kit::kFrameSamples, 2000.0f, 3), 5);
  size_t frame = 0;
  uint32_t timestamp = 0;
  const auto work = [&] {
    processor->ProcessRawAudio(timestamp++, &frames[frame * Kit::kRawFrameSamples], 0, 0.0f);
    frame = (frame + 1) % kFrames;
    // Nobody drains the engine queue here but the tick.
    if (timestamp % 100 == 0) system.Update(0);
  };
  std::array<int16_t, Kit::kRawFrameSamples + 4> chunk{};
  std::array<int16_t, Kit::kFrameSamples + 2> block{};
  const auto floor = [&] {
    std::memcpy(chunk.data(), &frames[frame * Kit::kRawFrameSamples], Kit::kRawFrameSamples * sizeof(int16_t));
    std::memcpy(block.data(), chunk.data(), Kit::kFrameSamples * sizeof(int16_t));
    benchmark::DoNotOptimize(block.data());
    frame = (frame + 1) % kFrames;
  };
  for (auto _ : state) {
    Drel::Bench::ReportTimesFloor(state, work, floor, 500);
  }
  const double share = state.counters["work_ns"] / kTickPeriod_ns;
  state.counters["share_of_33ms"] = share;
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
  // The goal is the shipped build's; a sanitizer build only reports.
  if (share > kGoalShare) state.SkipWithError("a block costs more than 1.5 % of the tick");
#else
  (void)kGoalShare;
#endif
}
BENCHMARK(BM_ProcessRawAudioBlock)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
