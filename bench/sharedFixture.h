// What a benchmark program shares between its benchmarks and repetitions (a
// started engine, a running service), made on first use and torn down by
// RunBenchmarksThenTearDown, the program's main, once the benchmarks are
// done. A function-local static instead would be destroyed among the exit
// handlers, after singletons it uses that were made later than it was.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace DrelBench {

inline std::vector<std::function<void()>>& TearDowns() {
  static std::vector<std::function<void()>> tearDowns;
  return tearDowns;
}

// The program's one Fixture, made and brought up by start on the first call;
// null when start failed, then and on every later call.
template <typename Fixture>
Fixture* SharedFixture(const std::function<bool(Fixture&)>& start) {
  static std::unique_ptr<Fixture> fixture;
  static bool made = false;
  if (!made) {
    made = true;
    fixture = std::make_unique<Fixture>();
    if (!start(*fixture)) fixture.reset();
    TearDowns().push_back([] { fixture.reset(); });
  }
  return fixture.get();
}

// Runs the benchmarks, then tears the shared fixtures down, latest first.
inline int RunBenchmarksThenTearDown(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto tearDown = TearDowns().rbegin(); tearDown != TearDowns().rend(); ++tearDown) (*tearDown)();
  TearDowns().clear();
  return 0;
}

}  // namespace DrelBench

// Defines main for a program that uses SharedFixture.
#define DREL_BENCHMARK_MAIN_WITH_TEARDOWN() \
  int main(int argc, char** argv) { return DrelBench::RunBenchmarksThenTearDown(argc, argv); }
