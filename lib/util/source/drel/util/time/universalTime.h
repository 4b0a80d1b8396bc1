#pragma once

#include <cstdint>

namespace Drel {
namespace Util {
namespace Time {

class UniversalTime {
 public:
  // Milliseconds since the Unix epoch, from the real-time clock.
  static uint64_t GetCurrentTimeInMilliseconds();
  // Nanoseconds on the steady clock.
  static uint64_t GetCurrentTimeInNanoseconds();
};

}  // namespace Time
}  // namespace Util
}  // namespace Drel
