// Cost of one idle tick of the animation engine: every component that is
// part of the process, nothing streaming, no messages.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "animProcess/animEngine.h"
#include "coretech/common/data/dataPlatform.h"

namespace {

void BM_AnimEngineIdleUpdate(benchmark::State& state) {
  Drel::Util::Data::DataPlatform dataPlatform("/nonexistent/persistent", "/nonexistent/cache",
                                              "/nonexistent/resources");
  Drel::Zorvel::Anim::AnimEngine engine(&dataPlatform);
  if (engine.Init() != 0) {
    state.SkipWithError("AnimEngine::Init failed");
    return;
  }
  uint64_t loopTime_ns = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.Update(loopTime_ns));
    loopTime_ns += 33'000'000;
  }
}
BENCHMARK(BM_AnimEngineIdleUpdate);

}  // namespace
