// Post-to-run latency of the task executor: a closure posted from another
// thread until it starts on the executor's own loop thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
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

// Floor for the burst: the same closures handed to a bare worker thread
// through a mutex, a condition variable and a queue.
void BM_CondVarBurstFloor(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      if (stop) return;
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  });
  const int burst = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> done{0};
    for (int i = 0; i < burst; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        queue.emplace_back([&] { done.fetch_add(1, std::memory_order_relaxed); });
      }
      wake.notify_one();
    }
    while (done.load(std::memory_order_relaxed) < burst) {
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wake.notify_one();
  worker.join();
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_CondVarBurstFloor)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
