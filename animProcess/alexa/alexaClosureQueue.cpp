/*
 * Hands work from the threads that Push to the one that calls Drain, taking the lock only around
 * the deque.
 */
#include "animProcess/alexa/alexaClosureQueue.h"

namespace Drel {
namespace Zorvel {

void AlexaClosureQueue::Push(Closure closure) {
  std::lock_guard<std::mutex> lock(_mutex);
  _closures.push_back(std::move(closure));
}

void AlexaClosureQueue::Drain(const std::atomic<bool>& isRunning) {
  // The flag is read anew before each closure, so one that clears it keeps the rest from running.
  while (isRunning) {
    Closure next;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_closures.empty()) return;
      next = std::move(_closures.front());
      _closures.pop_front();
    }
    next();
  }
  std::deque<Closure> dropped;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    dropped.swap(_closures);
  }
  // Destroyed outside the lock: a closure's captures may push or log.
}

size_t AlexaClosureQueue::Size() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _closures.size();
}

}  // namespace Zorvel
}  // namespace Drel
