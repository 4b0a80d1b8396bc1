// Post-to-run latency of the task executor: a closure posted from another
// thread until it starts on the executor's own loop thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bleClient/taskExecutor/taskExecutor.h"

namespace {

using Clock = std::chrono::steady_clock;

// One post at a time: the full wake-up path (pipe write, loop wake, drain, run).
void BM_WakeToRunLatency(benchmark::State& state) {
  Drel::TaskExecutor executor(nullptr);
  for (auto _ : state) {
    std::atomic<bool> ran{false};
    const auto posted = Clock::now();
    Clock::time_point started;
    executor.Wake([&] {
      started = Clock::now();
      ran.store(true, std::memory_order_release);
    });
    while (!ran.load(std::memory_order_acquire)) {
    }
    state.SetIterationTime(std::chrono::duration<double>(started - posted).count());
  }
}
BENCHMARK(BM_WakeToRunLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Round trip of a synchronous call from another thread.
void BM_WakeSyncRoundTrip(benchmark::State& state) {
  Drel::TaskExecutor executor(nullptr);
  int value = 0;
  for (auto _ : state) {
    executor.WakeSync([&] { ++value; });
  }
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_WakeSyncRoundTrip)->Unit(benchmark::kMicrosecond);

// Throughput of posting bursts: N closures from one thread, then wait for all.
void BM_WakeBurst(benchmark::State& state) {
  Drel::TaskExecutor executor(nullptr);
  const int burst = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> done{0};
    for (int i = 0; i < burst; ++i) executor.Wake([&] { done.fetch_add(1, std::memory_order_relaxed); });
    while (done.load(std::memory_order_relaxed) < burst) {
    }
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_WakeBurst)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
