/*
 * Reads two unrelated clocks: the first can jump when the system time is set, the second never
 * goes back and so suits measuring intervals.
 */
#include "drel/util/time/universalTime.h"

#include <chrono>

namespace Drel {
namespace Util {
namespace Time {

uint64_t UniversalTime::GetCurrentTimeInMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The starting point is unspecified; only differences mean anything.
uint64_t UniversalTime::GetCurrentTimeInNanoseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace Time
}  // namespace Util
}  // namespace Drel
