#include "webServerProcess/fuzz/workerStack.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {

// One thread of the worker's stack size, kept for every input: a fuzzer
// runs thousands of inputs a second, and starting a thread for each would
// cost more than the decoding.
class WorkerSizedThread {
 public:
  WorkerSizedThread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kServerWorkerStackBytes);
    pthread_t thread;
    // Without the thread no input would be tried as the server runs it.
    if (pthread_create(&thread, &attributes, Loop, this) != 0) std::abort();
    pthread_detach(thread);
    pthread_attr_destroy(&attributes);
  }

  void Run(const std::function<void()>& work) {
    std::unique_lock<std::mutex> lock(_mutex);
    _work = &work;
    _changed.notify_all();
    _changed.wait(lock, [this] { return _work == nullptr; });
  }

 private:
  static void* Loop(void* self) {
    auto* thread = static_cast<WorkerSizedThread*>(self);
    std::unique_lock<std::mutex> lock(thread->_mutex);
    for (;;) {
      thread->_changed.wait(lock, [thread] { return thread->_work != nullptr; });
      (*thread->_work)();
      thread->_work = nullptr;
      thread->_changed.notify_all();
    }
    return nullptr;
  }

  std::mutex _mutex;
  std::condition_variable _changed;
  const std::function<void()>* _work = nullptr;
};

}  // namespace

void RunOnWorkerSizedStack(const std::function<void()>& work) {
  // Lives until the process ends, as its thread does.
  static WorkerSizedThread* thread = new WorkerSizedThread();
  thread->Run(work);
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
