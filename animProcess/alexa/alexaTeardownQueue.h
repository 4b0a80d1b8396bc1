// Tears detached voice clients down off the main loop, one after another on
// a single thread: clients share their storage files and the shutdown
// checkers, so two teardowns must never overlap, and the main loop must
// never wait for one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Drel {
namespace Zorvel {

class AlexaTeardownQueue {
 public:
  using Teardown = std::function<void()>;

  AlexaTeardownQueue() = default;
  // Waits until every teardown handed in has run.
  ~AlexaTeardownQueue();
  AlexaTeardownQueue(const AlexaTeardownQueue&) = delete;
  AlexaTeardownQueue& operator=(const AlexaTeardownQueue&) = delete;

  // Queues teardown behind those still waiting or running; never waits for
  // them. The teardown thread starts when there is work and ends when there
  // is none left.
  void Push(Teardown teardown);

  // Joins a teardown thread that has run out of work; never waits for one
  // that is still busy.
  void Reap();

  // Teardowns handed in and not yet finished (the running one included).
  size_t Pending() const;
  // A teardown thread exists (busy, or finished and not yet reaped).
  bool HasThread() const;

 private:
  void Run();
  // Under _mutex: joins a thread that has said it is done.
  void JoinFinishedLocked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex _mutex;
  std::condition_variable _idle;
  std::deque<Teardown> _queue;
  bool _running = false;  // the current teardown, taken off the queue
  // Set by the thread as the last thing it does under the lock; after that
  // it touches nothing, so joining it never waits for a teardown.
  bool _threadDone = false;
  std::thread _thread;
};

}  // namespace Zorvel
}  // namespace Drel
