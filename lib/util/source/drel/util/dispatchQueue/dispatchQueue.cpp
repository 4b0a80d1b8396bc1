/*
 * Runs closures on one thread per queue: Post appends to a deque under the mutex and wakes Run,
 * which takes them out in order. Stopping only raises a flag, so Run empties the deque before it
 * returns and a join from another thread waits for that work.
 */
#include "drel/util/dispatchQueue/dispatchQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "drel/util/threading/threadSignalStack.h"

namespace Drel {
namespace Util {
namespace Dispatch {

class Queue {
 public:
  explicit Queue(std::string name) : _name(std::move(name)), _thread([this] { Run(); }) {}
  ~Queue() { StopAndJoin(); }

  void Post(std::function<void()> closure) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_stopping) return;
      _work.push_back(std::move(closure));
    }
    _wake.notify_one();
  }

  void StopAndJoin() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stopping = true;
    }
    _wake.notify_one();
    if (_thread.joinable()) {
      if (_thread.get_id() == std::this_thread::get_id()) {
        _thread.detach();  // the last closure dropped the queue itself
      } else {
        _thread.join();
      }
    }
  }

 private:
  void Run() {
    const ThreadSignalStack signalStack;
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), _name.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(_mutex);
    while (true) {
      _wake.wait(lock, [this] { return _stopping || !_work.empty(); });
      // Woken with nothing left means _stopping is set; while work remains, the flag does not end
      // the loop.
      if (_work.empty()) return;
      auto closure = std::move(_work.front());
      _work.pop_front();
      // The closure runs unlocked so that it can itself post to this queue; _mutex is not
      // recursive.
      lock.unlock();
      closure();
      lock.lock();
    }
  }

  std::string _name;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _work;
  bool _stopping = false;
  // Declared last because the thread starts in the constructor and Run uses the members above,
  // which must be initialised first.
  std::thread _thread;
};

QueueHandle Create(const char* name, QueuePriority) { return std::make_shared<Queue>(name ? name : "Dispatch"); }

void Async(const QueueHandle& queue, std::function<void()> closure, const char*) {
  if (queue && closure) queue->Post(std::move(closure));
}

void Stop(const QueueHandle& queue) {
  if (queue) queue->StopAndJoin();
}

}  // namespace Dispatch
}  // namespace Util
}  // namespace Drel
