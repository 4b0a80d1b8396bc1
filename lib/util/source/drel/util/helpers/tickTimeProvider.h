// The clock of the process's tick loop, read by libraries that must not own
// one. Null until the process installs its tick clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Util {

class ITickTimeProvider {
 public:
  virtual ~ITickTimeProvider() = default;
  virtual size_t GetTickCount() const = 0;
  virtual uint64_t GetTickTimeInNanoseconds() const = 0;
  virtual double GetTickTimeInSeconds() const = 0;
};

extern const ITickTimeProvider* gTickTimeProvider;

}  // namespace Util
}  // namespace Drel
