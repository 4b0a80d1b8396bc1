// A while-loop with an upper bound on its iterations. A loop that is still
// going when the bound is used up is reported as "LoopBoundOverflow" and
// left, so a corrupted list can never hang the tick.
#pragma once

#include <cstddef>

namespace Drel {

// Logs "<file>:<line>" as the error "LoopBoundOverflow", raises the error
// flag, breaks into the debugger when break-on-error is on, and returns false.
bool util_PrintErrorAndCrashInDev(const char* file, int line);

// Counts one started iteration; true while the bound is not used up.
inline bool BoundedWhileStartIteration(size_t& count, size_t bound) { return count++ < bound; }

}  // namespace Drel

#define DREL_BOUNDED_WHILE_CONCAT_INNER(a, b) a##b
#define DREL_BOUNDED_WHILE_CONCAT(a, b) DREL_BOUNDED_WHILE_CONCAT_INNER(a, b)

// BOUNDED_WHILE(n, cond) { body }: the body runs while cond holds, at most n
// times; when cond still holds as iteration n + 1 would start, the overflow
// is reported and the loop ends.
#define BOUNDED_WHILE(bound, condition)                                                             \
  for (size_t DREL_BOUNDED_WHILE_CONCAT(_boundedWhileCount_, __LINE__) = 0;                        \
       (condition) &&                                                                               \
       (::Drel::BoundedWhileStartIteration(DREL_BOUNDED_WHILE_CONCAT(_boundedWhileCount_, __LINE__),  \
                                           static_cast<size_t>(bound))                             \
            ? true                                                                                  \
            : ::Drel::util_PrintErrorAndCrashInDev(__FILE__, __LINE__));)
