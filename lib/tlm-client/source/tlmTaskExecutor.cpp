/*
 * Splits the work between two threads: the execute thread swaps out the whole task queue and runs
 * it as one batch, while the deferred thread sleeps until its earliest task is due and then moves
 * that task into the same queue. WakeSync posts like the others but waits on flags that Run sets.
 * Where locks nest, the order is _deferredMutex, _taskQueueMutex, _syncDoneMutex; StopExecution
 * takes them one after another. Once it has cleared _executing, new posts are dropped silently.
 */
#include "tlmTaskExecutor.h"

#include <algorithm>
#include <system_error>

#include "drel/util/threading/threadSignalStack.h"

namespace Drel {
namespace Tlm {

namespace {
TaskTime Now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }
}  // namespace

TaskExecutor::TaskExecutor() {
  // Each with a signal stack, so that an overflow on one still reaches the
  // host process's crash handler.
  _executeThread = std::thread([this] {
    const Util::ThreadSignalStack signalStack;
    Execute();
  });
  _deferredThread = std::thread([this] {
    const Util::ThreadSignalStack signalStack;
    ProcessDeferredQueue();
  });
}

TaskExecutor::~TaskExecutor() { StopExecution(); }

void TaskExecutor::Wake(std::function<void()> task) { WakeAfter(std::move(task), TaskTime::min()); }

void TaskExecutor::WakeAfter(std::function<void()> task, TaskTime when) {
  _TaskHolder holder;
  holder.task = std::move(task);
  holder.when = when;
  if (Now() < when) {
    AddTaskHolderToDeferredQueue(std::move(holder));
  } else {
    AddTaskHolder(std::move(holder));
  }
}

void TaskExecutor::WakeSync(std::function<void()> task) {
  // Waiting here would block the one thread that could run the task; inline, it runs ahead of
  // whatever is queued.
  if (std::this_thread::get_id() == _executeThread.get_id()) {
    if (task) task();
    return;
  }
  std::lock_guard<std::mutex> callLock(_syncMutex);
  {
    std::lock_guard<std::mutex> doneLock(_syncDoneMutex);
    if (_stopped) return;
    _syncDone = false;
    _syncTaken = false;
  }
  _TaskHolder holder;
  holder.sync = true;
  holder.task = std::move(task);
  AddTaskHolder(std::move(holder));

  std::unique_lock<std::mutex> doneLock(_syncDoneMutex);
  // A stop between the check above and the post drops the holder silently; _stopped then ends the
  // wait, as _syncTaken is still false.
  _syncDoneCondition.wait(doneLock, [this] { return _syncDone || (_stopped && !_syncTaken); });
}

void TaskExecutor::StopExecution() {
  // Dropped tasks are destroyed outside the locks: a captured object's
  // destructor may post again.
  std::vector<_TaskHolder> dropped;
  std::vector<_TaskHolder> droppedDeferred;
  {
    std::lock_guard<std::mutex> lock(_taskQueueMutex);
    _executing = false;
    dropped.swap(_taskQueue);
  }
  _taskQueueCondition.notify_all();
  {
    // Taking this mutex after _executing is cleared means the deferred thread either sees the
    // change or is already waiting when the notification comes.
    std::lock_guard<std::mutex> lock(_deferredMutex);
    droppedDeferred.swap(_deferredQueue);
  }
  _deferredCondition.notify_all();
  {
    std::lock_guard<std::mutex> lock(_syncDoneMutex);
    _stopped = true;
  }
  _syncDoneCondition.notify_all();

  for (std::thread* thread : {&_executeThread, &_deferredThread}) {
    if (!thread->joinable()) continue;
    if (thread->get_id() == std::this_thread::get_id()) {
      thread->detach();  // stopped from one of its own tasks: it ends by itself
      continue;
    }
    try {
      thread->join();
    } catch (const std::system_error&) {
    }
  }
}

void TaskExecutor::AddTaskHolder(_TaskHolder holder) {
  {
    std::lock_guard<std::mutex> lock(_taskQueueMutex);
    if (!_executing) return;
    _taskQueue.push_back(std::move(holder));
  }
  _taskQueueCondition.notify_one();
}

void TaskExecutor::AddTaskHolderToDeferredQueue(_TaskHolder holder) {
  {
    std::lock_guard<std::mutex> lock(_deferredMutex);
    {
      std::lock_guard<std::mutex> executingLock(_taskQueueMutex);
      if (!_executing) return;
    }
    _deferredQueue.push_back(std::move(holder));
    // Due times 10, 30, 20 become 30, 20, 10; equal times come out in no fixed order.
    std::sort(_deferredQueue.begin(), _deferredQueue.end());
  }
  _deferredCondition.notify_one();
}

void TaskExecutor::Execute() {
  std::unique_lock<std::mutex> lock(_taskQueueMutex);
  while (_executing) {
    _taskQueueCondition.wait(lock, [this] { return !_taskQueue.empty() || !_executing; });
    if (!_executing) break;
    Run(lock);
  }
}

void TaskExecutor::Run(std::unique_lock<std::mutex>& lock) {
  std::vector<_TaskHolder> batch;
  batch.swap(_taskQueue);
  const bool hasSync = std::any_of(batch.begin(), batch.end(), [](const _TaskHolder& h) { return h.sync; });
  // Set before the queue lock is released: StopExecution needs that lock before it can set
  // _stopped, so a waiter cannot see a stop while its taken task is unmarked.
  if (hasSync) {
    std::lock_guard<std::mutex> doneLock(_syncDoneMutex);
    _syncTaken = true;
  }
  lock.unlock();
  for (_TaskHolder& holder : batch) {
    if (holder.task) holder.task();
    if (holder.sync) {
      std::lock_guard<std::mutex> doneLock(_syncDoneMutex);
      _syncDone = true;
      _syncTaken = false;
      _syncDoneCondition.notify_all();
    }
  }
  // Captures are destroyed before the lock is taken again, since a destructor may post; those of a
  // WakeSync task may thus outlive the caller's wait.
  batch.clear();
  lock.lock();
}

void TaskExecutor::ProcessDeferredQueue() {
  TaskTime deadline = TaskTime::max();
  size_t sizeSeen = 0;
  std::unique_lock<std::mutex> lock(_deferredMutex);
  auto executing = [this] {
    std::lock_guard<std::mutex> executingLock(_taskQueueMutex);
    return _executing;
  };
  while (true) {
    // Growth past sizeSeen means a newcomer that may be due before the deadline. With 30, 20 and
    // 10 queued at time 20, two move on, leaving sizeSeen 1 and deadline 30; adding 25 makes the
    // size 2, and the deadline becomes 25.
    while (_deferredQueue.size() <= sizeSeen) {
      if (!executing()) return;
      if (deadline - Now() >= std::chrono::microseconds(1)) {
        if (deadline == TaskTime::max()) {
          _deferredCondition.wait(lock);
        } else {
          _deferredCondition.wait_until(lock, deadline);
        }
      }
      if (Now() >= deadline) break;
    }
    if (!executing()) return;
    while (!_deferredQueue.empty()) {
      _TaskHolder& earliest = _deferredQueue.back();
      if (earliest.when > Now()) {
        deadline = earliest.when;
        break;
      }
      AddTaskHolder(std::move(earliest));
      _deferredQueue.pop_back();
    }
    sizeSeen = _deferredQueue.size();
    if (_deferredQueue.empty()) deadline = TaskTime::max();
  }
}

}  // namespace Tlm
}  // namespace Drel
