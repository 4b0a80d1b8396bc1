#include "bleClient/taskExecutor/taskExecutor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "drel/util/logging/logging.h"
#include "drel/util/threading/threadSignalStack.h"

namespace Drel {

namespace {
constexpr char kWakeForTask = 'x';
constexpr char kWakeForStop = 'q';
}  // namespace

TaskExecutor::TaskExecutor(struct ev_loop* loop) : _loop(loop) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    // Without the pipe nothing could ever wake the loop: refuse all work
    // instead of queueing tasks that never run and callers that never return.
    Util::sErrorF("TaskExecutor.PipeFailed", {}, "Unable to create the wake pipe: %s (%d)", strerror(errno), errno);
    _running = false;
    return;
  }
  _pipeRead = fds[0];
  _pipeWrite = fds[1];

  if (_loop != nullptr) {
    InitWatchers();
  } else {
    _hasOwnThread = true;
    _ownThread = std::thread([this] {
      const Util::ThreadSignalStack signalStack;
      Execute();
    });
  }
}

TaskExecutor::~TaskExecutor() {
  StopExecution();
  if (_pipeWrite >= 0) {
    close(_pipeWrite);
    _pipeWrite = -1;
  }
  if (_pipeRead >= 0) {
    close(_pipeRead);
    _pipeRead = -1;
  }
}

void TaskExecutor::Wake(std::function<void()> task) {
  WakeAfter(std::move(task), std::chrono::steady_clock::time_point::min());
}

void TaskExecutor::WakeAfter(std::function<void()> task, std::chrono::steady_clock::time_point when) {
  if (!_running) return;
  _TaskHolder holder;
  holder.task = std::move(task);
  holder.when = when;
  if (when > std::chrono::steady_clock::now()) {
    AddTaskHolderToDeferredQueue(std::move(holder));
  } else {
    AddTaskHolder(std::move(holder));
  }
}

void TaskExecutor::WakeSync(std::function<void()> task) {
  if (!_running) return;
  if (OnLoopThread()) {
    if (task) task();
    return;
  }

  std::lock_guard<std::mutex> callLock(_syncCallMutex);
  if (!_running) return;
  {
    std::lock_guard<std::mutex> doneLock(_syncDoneMutex);
    _syncDone = false;
    _syncStarted = false;
  }
  _TaskHolder holder;
  holder.sync = true;
  holder.task = std::move(task);
  AddTaskHolder(std::move(holder));

  std::unique_lock<std::mutex> doneLock(_syncDoneMutex);
  _syncDoneCondition.wait(doneLock, [this] { return _syncDone || (!_running && !_syncStarted); });
}

void TaskExecutor::StopExecution() {
  _running = false;

  // The dropped closures are destroyed outside the queue locks, so a captured
  // object whose destructor posts again cannot deadlock the executor.
  std::vector<_TaskHolder> dropped;
  std::vector<_TaskHolder> droppedDeferred;
  {
    std::lock_guard<std::mutex> lock(_taskQueueMutex);
    dropped.swap(_taskQueue);
  }
  {
    std::lock_guard<std::mutex> lock(_deferredQueueMutex);
    droppedDeferred.swap(_deferredQueue);
  }
  {
    std::lock_guard<std::mutex> lock(_syncDoneMutex);
  }
  _syncDoneCondition.notify_all();

  WakeUpBackgroundThread(kWakeForStop);

  if (_hasOwnThread && _ownThread.joinable()) {
    try {
      _ownThread.join();
    } catch (const std::system_error&) {
      // Stopped from its own thread: it ends by itself once this task returns.
    }
  }
  DestroyWatchers();
}

void TaskExecutor::WakeUpBackgroundThread(char c) {
  if (_pipeWrite < 0) return;
  // A full pipe already guarantees a wake-up, so a failed write loses nothing.
  ssize_t written = write(_pipeWrite, &c, 1);
  (void)written;
}

void TaskExecutor::InitWatchers() {
  _loopThreadId = pthread_self();
  _pipeWatcher = std::make_unique<ev::io>(_loop);
  _pipeWatcher->set<TaskExecutor, &TaskExecutor::PipeWatcherCallback>(this);
  _pipeWatcher->start(_pipeRead, ev::READ);
  _timerWatcher = std::make_unique<ev::timer>(_loop);
  _timerWatcher->set<TaskExecutor, &TaskExecutor::TimerWatcherCallback>(this);
}

void TaskExecutor::DestroyWatchers() {
  if (_timerWatcher) {
    _timerWatcher->stop();
    _timerWatcher.reset();
  }
  if (_pipeWatcher) {
    _pipeWatcher->stop();
    _pipeWatcher.reset();
  }
}

void TaskExecutor::Execute() {
  struct ev_loop* loop = ev_loop_new(EVBACKEND_SELECT);
  if (loop == nullptr) {
    Util::sErrorF("TaskExecutor.LoopFailed", {}, "Unable to create the executor's event loop");
    _running = false;
    {
      std::lock_guard<std::mutex> lock(_syncDoneMutex);
    }
    _syncDoneCondition.notify_all();
    return;
  }
  _loop = loop;
  InitWatchers();
  ev_run(_loop, 0);
  DestroyWatchers();
  ev_loop_destroy(_loop);
  _loop = nullptr;
}

void TaskExecutor::AddTaskHolder(_TaskHolder holder) {
  std::lock_guard<std::mutex> lock(_taskQueueMutex);
  if (!_running) return;
  // One wake per batch: a non-empty queue already has a wake-up on its way,
  // because the loop empties the queue only after draining the pipe.
  const bool wasEmpty = _taskQueue.empty();
  _taskQueue.push_back(std::move(holder));
  if (wasEmpty) WakeUpBackgroundThread(kWakeForTask);
}

void TaskExecutor::AddTaskHolderToDeferredQueue(_TaskHolder holder) {
  std::lock_guard<std::mutex> lock(_deferredQueueMutex);
  if (!_running) return;
  // Kept sorted by inserting in place; ahead of tasks due at the same time,
  // so those already queued run first.
  const auto at = std::lower_bound(_deferredQueue.begin(), _deferredQueue.end(), holder);
  _deferredQueue.insert(at, std::move(holder));
  WakeUpBackgroundThread(kWakeForTask);
}

void TaskExecutor::CommonCallback() {
  if (_running) {
    ProcessTaskQueue();
    ProcessDeferredQueue();
  } else if (_hasOwnThread && _loop != nullptr) {
    ev_break(_loop, EVBREAK_ALL);
  }
}

void TaskExecutor::ProcessTaskQueue() {
  std::vector<_TaskHolder> batch;
  {
    std::lock_guard<std::mutex> lock(_taskQueueMutex);
    batch.swap(_taskQueue);
  }
  for (_TaskHolder& holder : batch) {
    if (!_running) break;
    if (!holder.sync) {
      if (holder.task) holder.task();
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(_syncDoneMutex);
      if (!_running) break;
      _syncStarted = true;
    }
    if (holder.task) holder.task();
    SignalSyncDone();
  }
}

void TaskExecutor::ProcessDeferredQueue() {
  std::lock_guard<std::mutex> lock(_deferredQueueMutex);
  while (_running && !_deferredQueue.empty()) {
    const auto now = std::chrono::steady_clock::now();
    _TaskHolder& earliest = _deferredQueue.back();
    if (earliest.when > now) {
      double after = std::chrono::duration<double>(earliest.when - std::chrono::steady_clock::now()).count();
      if (after < 0) after = 0;
      // libev measures the timeout from its cached loop time; refresh it so the
      // timer does not fire early by the time this iteration has taken.
      ev_now_update(_loop);
      _timerWatcher->stop();
      _timerWatcher->set(after, 0.);
      _timerWatcher->start();
      return;
    }
    AddTaskHolder(std::move(earliest));
    _deferredQueue.pop_back();
  }
}

void TaskExecutor::PipeWatcherCallback(ev::io& /*watcher*/, int revents) {
  if (revents & ev::READ) {
    // At most a task wake, a deferred wake and a stop are pending; should more
    // be left, the level-triggered watcher simply fires again.
    char drain[64];
    ssize_t drained = read(_pipeRead, drain, sizeof(drain));
    (void)drained;
  }
  CommonCallback();
}

void TaskExecutor::TimerWatcherCallback(ev::timer& /*watcher*/, int /*revents*/) { CommonCallback(); }

bool TaskExecutor::OnLoopThread() const {
  const pthread_t loopThread = _loopThreadId.load();
  return loopThread != 0 && pthread_equal(loopThread, pthread_self());
}

void TaskExecutor::SignalSyncDone() {
  std::lock_guard<std::mutex> lock(_syncDoneMutex);
  _syncDone = true;
  _syncDoneCondition.notify_one();
}

}  // namespace Drel
