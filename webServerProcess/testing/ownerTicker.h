// Plays the web service's owner in tests: calls Update every 2 ms on a thread
// of its own, from construction until destruction, as qnr-anim's tick does.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace Drel {
namespace Testing {

template <typename Service>
class OwnerTicker {
 public:
  explicit OwnerTicker(Service& service)
      : _thread([this, &service] {
          while (_ticking) {
            {
              std::lock_guard<std::mutex> lock(_mutex);
              service.Update();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~OwnerTicker() {
    _ticking = false;
    _thread.join();
  }
  OwnerTicker(const OwnerTicker&) = delete;
  OwnerTicker& operator=(const OwnerTicker&) = delete;

  // Runs f between two ticks, as code on the owner's thread would.
  template <typename F>
  auto BetweenTicks(F f) -> decltype(f()) {
    std::lock_guard<std::mutex> lock(_mutex);
    return f();
  }

 private:
  std::mutex _mutex;
  std::atomic<bool> _ticking{true};
  std::thread _thread;  // last: it starts once the members it uses exist
};

}  // namespace Testing
}  // namespace Drel
