// Runs the appenders' file work on a thread of its own, in queue order, and
// holds tasks back until a wall-clock time on a second thread. Everything an
// appender owns is touched only by its executor's tasks, so the appenders
// need no locks of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Drel {
namespace Tlm {

using TaskTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

struct _TaskHolder {
  bool sync = false;
  std::function<void()> task;
  TaskTime when = TaskTime::min();

  // "Less" means due later, so an ascending sort leaves the earliest at the back.
  bool operator<(const _TaskHolder& other) const { return when > other.when; }
};

class TaskExecutor {
 public:
  TaskExecutor();
  ~TaskExecutor();
  TaskExecutor(const TaskExecutor&) = delete;
  TaskExecutor& operator=(const TaskExecutor&) = delete;

  void Wake(std::function<void()> task);
  void WakeAfter(std::function<void()> task, TaskTime when);
  // Returns once the task (and so everything queued before it) has run. Runs
  // inline on the executor's own thread. Returns without running it when the
  // executor is stopped, or stops before the task was taken.
  void WakeSync(std::function<void()> task);
  // Drops every queued and deferred task and joins both threads; a batch
  // already taken runs to its end first.
  void StopExecution();

 private:
  void AddTaskHolder(_TaskHolder holder);
  void AddTaskHolderToDeferredQueue(_TaskHolder holder);
  void Execute();
  void ProcessDeferredQueue();
  void Run(std::unique_lock<std::mutex>& lock);

  bool _executing = true;  // read and written under _taskQueueMutex or _deferredMutex
  std::vector<_TaskHolder> _taskQueue;
  std::mutex _taskQueueMutex;
  std::condition_variable _taskQueueCondition;
  std::vector<_TaskHolder> _deferredQueue;
  std::mutex _deferredMutex;
  std::condition_variable _deferredCondition;

  std::mutex _syncMutex;  // one WakeSync caller waits at a time
  std::mutex _syncDoneMutex;
  std::condition_variable _syncDoneCondition;
  bool _syncDone = false;
  // The waiting caller's task is in a batch the execute thread has taken:
  // it will run even if the executor stops meanwhile, so the caller waits.
  bool _syncTaken = false;
  bool _stopped = false;  // under _syncDoneMutex, for the waiter

  std::thread _executeThread;
  std::thread _deferredThread;
};

}  // namespace Tlm
}  // namespace Drel
