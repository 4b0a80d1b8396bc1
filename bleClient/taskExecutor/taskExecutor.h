// Runs closures on one libev loop thread: as soon as possible, at a
// steady-clock time, or synchronously with the caller waiting. Posting from
// any thread wakes the loop through a non-blocking self-pipe.
//
// Bound mode (a loop is given): the constructing thread is taken to be the
// thread that runs that loop. Own-thread mode (no loop): the executor starts a
// thread with a loop of its own and ends it in StopExecution.
//
// The pipe is written once per batch (when the queue goes from empty to
// non-empty), so a burst of posts costs one wake-up, not one per task.
#pragma once

#include <ev++.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Drel {

struct _TaskHolder {
  bool sync = false;
  std::function<void()> task;
  std::chrono::steady_clock::time_point when = std::chrono::steady_clock::time_point::min();

  // "Less" means due later, so an ascending sort leaves the earliest at the back.
  bool operator<(const _TaskHolder& other) const { return when > other.when; }
};

class TaskExecutor {
 public:
  explicit TaskExecutor(struct ev_loop* loop);
  ~TaskExecutor();
  TaskExecutor(const TaskExecutor&) = delete;
  TaskExecutor& operator=(const TaskExecutor&) = delete;

  void Wake(std::function<void()> task);
  void WakeAfter(std::function<void()> task, std::chrono::steady_clock::time_point when);
  // Returns once the task has run, or at once when the executor has stopped
  // (or stops while waiting: then the task is dropped unless it already began).
  void WakeSync(std::function<void()> task);
  // Drops every queued task; nothing runs afterwards. Joins the own thread.
  void StopExecution();
  void WakeUpBackgroundThread(char c);

  // Steps of the loop side, public so the watchers reach them.
  void InitWatchers();
  void DestroyWatchers();
  void Execute();
  void AddTaskHolder(_TaskHolder holder);
  void AddTaskHolderToDeferredQueue(_TaskHolder holder);
  void CommonCallback();
  void ProcessTaskQueue();
  void ProcessDeferredQueue();
  void PipeWatcherCallback(ev::io& watcher, int revents);
  void TimerWatcherCallback(ev::timer& watcher, int revents);

 private:
  bool OnLoopThread() const;
  void SignalSyncDone();

  struct ev_loop* _loop = nullptr;
  std::atomic<pthread_t> _loopThreadId{0};
  int _pipeRead = -1;
  int _pipeWrite = -1;
  std::unique_ptr<ev::io> _pipeWatcher;
  std::unique_ptr<ev::timer> _timerWatcher;
  bool _hasOwnThread = false;
  std::thread _ownThread;

  std::vector<_TaskHolder> _taskQueue;
  std::mutex _taskQueueMutex;
  std::vector<_TaskHolder> _deferredQueue;
  std::mutex _deferredQueueMutex;

  std::mutex _syncCallMutex;
  std::mutex _syncDoneMutex;
  std::condition_variable _syncDoneCondition;
  bool _syncDone = false;
  // Set by the loop thread under _syncDoneMutex just before it runs the
  // synchronous task, so a waiter released by a stop never leaves while its
  // task (which may use the waiter's stack) is still running.
  bool _syncStarted = false;

  std::atomic<bool> _running{true};
};

}  // namespace Drel
