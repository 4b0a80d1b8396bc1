// Polls a condition that another thread or process makes true, for tests.
#pragma once

#include <chrono>
#include <thread>

namespace Drel {
namespace Testing {

// True as soon as pred() is; false when it still is not after limit.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace Testing
}  // namespace Drel
