// Tears detached voice clients down off the main loop, one after another on
// a single thread: clients share their storage files and the shutdown
// checkers, so two teardowns must never overlap, and the main loop must
// never wait for one. A teardown owns what it tears down (it may be
// move-only): it is run and destroyed on the teardown thread, so nothing the
// caller keeps can make the last owner the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace Drel {
namespace Zorvel {

class AlexaTeardownQueue {
 public:
  class Teardown {
   public:
    virtual ~Teardown() = default;
    virtual void Run() = 0;
  };

  AlexaTeardownQueue() = default;
  // Waits until every teardown handed in has run.
  virtual ~AlexaTeardownQueue();
  AlexaTeardownQueue(const AlexaTeardownQueue&) = delete;
  AlexaTeardownQueue& operator=(const AlexaTeardownQueue&) = delete;

  // Queues teardown behind those still waiting or running; never waits for
  // them. The teardown thread starts when there is work and ends when there
  // is none left. A callable is moved in, never copied.
  template <typename Function>
  void Push(Function&& teardown) {
    PushTeardown(MakeTeardown(std::forward<Function>(teardown)));
  }
  // Virtual for a double that runs teardowns at moments of its own.
  virtual void PushTeardown(std::unique_ptr<Teardown> teardown);

  template <typename Function>
  static std::unique_ptr<Teardown> MakeTeardown(Function&& teardown) {
    return std::make_unique<CallableTeardown<std::decay_t<Function>>>(std::forward<Function>(teardown));
  }

  // Joins a teardown thread that has run out of work; never waits for one
  // that is still busy.
  void Reap();

  // Teardowns handed in and not yet finished (the running one included).
  size_t Pending() const;
  // A teardown thread exists (busy, or finished and not yet reaped).
  bool HasThread() const;

 private:
  template <typename Function>
  class CallableTeardown final : public Teardown {
   public:
    explicit CallableTeardown(Function function) : _function(std::move(function)) {}
    void Run() override { _function(); }

   private:
    Function _function;
  };

  void Run();
  // Under _mutex: joins a thread that has said it is done.
  void JoinFinishedLocked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex _mutex;
  std::condition_variable _idle;
  std::deque<std::unique_ptr<Teardown>> _queue;
  bool _running = false;  // the current teardown, taken off the queue
  // Set by the thread as the last thing it does under the lock; after that
  // it touches nothing, so joining it never waits for a teardown.
  bool _threadDone = false;
  std::thread _thread;
};

}  // namespace Zorvel
}  // namespace Drel
