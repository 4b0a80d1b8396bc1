// Reports of the voice SDK's threads wait here as closures until the main
// loop runs them, so that everything they touch is touched on one thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace Drel {
namespace Zorvel {

class AlexaClosureQueue {
 public:
  using Closure = std::function<void()>;

  // Any thread.
  void Push(Closure closure);

  // Main loop: runs the closures in order outside the lock, including those
  // pushed while it runs, as long as isRunning is set; once it is clear, the
  // rest are dropped without running.
  void Drain(const std::atomic<bool>& isRunning);

  size_t Size() const;

 private:
  mutable std::mutex _mutex;
  std::deque<Closure> _closures;
};

}  // namespace Zorvel
}  // namespace Drel
