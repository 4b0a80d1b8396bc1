#include "animProcess/alexa/alexaTeardownQueue.h"

#include <utility>

namespace Drel {
namespace Zorvel {

AlexaTeardownQueue::~AlexaTeardownQueue() {
  std::thread thread;
  {
    std::unique_lock<std::mutex> lock(_mutex);
    _idle.wait(lock, [this] { return _queue.empty() && !_running; });
    thread = std::move(_thread);
  }
  if (thread.joinable()) thread.join();
}

void AlexaTeardownQueue::PushTeardown(std::unique_ptr<Teardown> teardown) {
  std::unique_lock<std::mutex> lock(_mutex);
  _queue.push_back(std::move(teardown));
  if (_thread.joinable() && !_threadDone) return;  // the busy thread takes it next
  JoinFinishedLocked(lock);
  _threadDone = false;
  _thread = std::thread(&AlexaTeardownQueue::Run, this);
}

void AlexaTeardownQueue::Reap() {
  std::unique_lock<std::mutex> lock(_mutex);
  JoinFinishedLocked(lock);
}

size_t AlexaTeardownQueue::Pending() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _queue.size() + (_running ? 1 : 0);
}

bool AlexaTeardownQueue::HasThread() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _thread.joinable();
}

void AlexaTeardownQueue::JoinFinishedLocked(std::unique_lock<std::mutex>&) {
  if (!_thread.joinable() || !_threadDone) return;
  // The thread set the flag as its last step under this lock and needs the
  // lock no more: it has returned or is returning.
  _thread.join();
}

void AlexaTeardownQueue::Run() {
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_queue.empty()) {
    std::unique_ptr<Teardown> teardown = std::move(_queue.front());
    _queue.pop_front();
    _running = true;
    lock.unlock();
    teardown->Run();
    // Whatever the teardown still holds goes here too, never on the caller.
    teardown.reset();
    lock.lock();
    _running = false;
  }
  _threadDone = true;
  _idle.notify_all();
}

}  // namespace Zorvel
}  // namespace Drel
