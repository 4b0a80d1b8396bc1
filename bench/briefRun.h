// A benchmark program run by the tests' brief check (DREL_BENCH_BRIEF set,
// see drel_add_bench) must end and work, but its timings, taken beside the
// other tests and often under the sanitizers, say nothing: a floor is then
// reported, not judged.
#pragma once

#include <cstdlib>

namespace DrelBench {

inline bool IsBriefRun() {
  const char* brief = std::getenv("DREL_BENCH_BRIEF");
  return brief != nullptr && *brief != '\0';
}

}  // namespace DrelBench
