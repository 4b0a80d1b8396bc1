// One 1024-sample speaker block through the playback recognizer's feed
// (resampling into its scratch block, the ring, and the 160-sample hand-off
// to a recognizer without a model, so that only the feed's own work is
// timed) beside speexdsp resampling the same block on its own. Goal: within
// 1.5x the bare resampling.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <string>
#include <vector>

#include "animProcess/alexa/alexaPlaybackRecognizerComponent.h"
#include "animProcess/speechRecognizer/speechRecognizerPryonLite.h"
#include "bench/briefRun.h"
#include "bench/floorRatio.h"
#include "drel/util/helpers/sanitizers.h"

namespace {

using Drel::Zorvel::Anim::PlaybackRecognizerFeed;

constexpr double kGoalTimesFloor = 1.5;

void BM_PlaybackBlockAgainstBareResampling(benchmark::State& state) {
  std::vector<int16_t> block(PlaybackRecognizerFeed::kSpeakerBlockSize);
  for (size_t n = 0; n < block.size(); ++n) {
    block[n] = static_cast<int16_t>(12000.0 * std::sin(0.05 * static_cast<double>(n)));
  }
  int error = 0;
  auto resampler = Drel::Zorvel::Anim::MakeSpeexPlaybackResampler(error);
  Drel::Zorvel::SpeechRecognizerPryonLite recognizer;
  PlaybackRecognizerFeed feed(*resampler, recognizer);

  SpeexResamplerState* bare = speex_resampler_init(1, 32000, 16000, 4, &error);
  std::vector<int16_t> out(PlaybackRecognizerFeed::kResampledBlockSize);
  auto work = [&] { feed.ProcessBlock(block.data()); };
  auto floor = [&] {
    spx_uint32_t in = static_cast<spx_uint32_t>(block.size());
    spx_uint32_t made = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(bare, 0, block.data(), &in, out.data(), &made);
    benchmark::DoNotOptimize(out.data());
  };
  double timesFloor = 0.0;
  for (auto _ : state) timesFloor = Drel::Bench::ReportTimesFloor(state, work, floor, 5000);
  speex_resampler_destroy(bare);
#if defined(NDEBUG) && !DREL_ADDRESS_SANITIZER
  if (!DrelBench::IsBriefRun() && timesFloor > kGoalTimesFloor) {
    static std::string message;
    message = "a playback block costs " + std::to_string(timesFloor) + "x its bare resampling, more than 1.5x";
    state.SkipWithError(message.c_str());
  }
#else
  (void)timesFloor;
  (void)kGoalTimesFloor;
#endif
}
BENCHMARK(BM_PlaybackBlockAgainstBareResampling)->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
