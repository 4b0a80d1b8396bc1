// A benchmark's floor measured in the same run as the work it bounds, so
// that the reported ratio holds for this machine and this moment whatever
// else the machine is doing.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace Drel {
namespace Bench {

template <typename Work>
double MeanNanoseconds(Work&& work, int runs = 2000) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    work();
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Times work and floor back to back and reports work_ns, floor_ns and
// timesFloor; gives timesFloor.
template <typename Work, typename Floor>
double ReportTimesFloor(benchmark::State& state, Work&& work, Floor&& floor, int runs = 2000) {
  const double workNs = MeanNanoseconds(work, runs);
  const double floorNs = MeanNanoseconds(floor, runs);
  state.counters["work_ns"] = workNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["timesFloor"] = workNs / floorNs;
  return workNs / floorNs;
}

}  // namespace Bench
}  // namespace Drel
