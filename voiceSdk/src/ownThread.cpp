#include "alexaClientSDK/ownThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace alexaClientSDK {
namespace {

// One thread that runs what the library's threads cannot do on themselves:
// joining a thread, destroying its owner. Made on first use, so it goes
// before the statics that were there before it (the configuration), and it
// finishes its jobs before it goes.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }

  bool post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping && !_draining) return false;
    _jobs.push_back(std::move(job));
    if (!_thread.joinable()) {
      _draining = true;
      _thread = std::thread([this] { run(); });
    }
    _wake.notify_one();
    return true;
  }

  ~Reaper() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stopping = true;
    }
    _wake.notify_one();
    // Only this destructor joins, and only it could have started no thread.
    if (_thread.joinable()) _thread.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
      _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
      if (_jobs.empty()) break;
      auto job = std::move(_jobs.front());
      _jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
    _draining = false;
  }

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _jobs;
  bool _stopping = false;
  // The thread runs and will still take jobs.
  bool _draining = false;
  std::thread _thread;
};

}  // namespace

bool runOnReaper(std::function<void()> job) { return Reaper::instance().post(std::move(job)); }

OwnThread::~OwnThread() {
  if (!_thread.joinable()) return;
  if (isCurrent()) {
    auto handedOver = std::make_shared<std::thread>(std::move(_thread));
    // Past the reaper's end nobody is left to join it: the process goes.
    if (!runOnReaper([handedOver] { handedOver->join(); })) handedOver->detach();
  } else {
    _thread.join();
  }
}

void OwnThread::join() {
  if (_thread.joinable() && !isCurrent()) _thread.join();
}

}  // namespace alexaClientSDK
