#include "webServerProcess/fuzz/workerStack.h"

#include <pthread.h>

#include <cstdlib>

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {
void* RunWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}
}  // namespace

void RunOnWorkerSizedStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kServerWorkerStackBytes);
  pthread_t thread;
  // Without the thread the input would not be tried as the server runs it.
  if (pthread_create(&thread, &attributes, RunWork, const_cast<std::function<void()>*>(&work)) != 0) std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
