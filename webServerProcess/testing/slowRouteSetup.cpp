// Preloaded into a server for a test, this makes the setting of its first
// route slow, as on a machine busy with other work: a request that comes in
// once the server listens but before its routes are set shows what it gets.
#include <dlfcn.h>
#include <time.h>

#include <atomic>

struct mg_context;
struct mg_connection;
using RequestHandler = int (*)(mg_connection*, void*);
using SetRequestHandler = void (*)(mg_context*, const char*, RequestHandler, void*);

extern "C" void mg_set_request_handler(mg_context* ctx, const char* uri, RequestHandler handler, void* cbdata) {
  static std::atomic<bool> delayed{false};
  if (!delayed.exchange(true)) {
    const timespec pause{0, 500 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  static const auto next = reinterpret_cast<SetRequestHandler>(dlsym(RTLD_NEXT, "mg_set_request_handler"));
  next(ctx, uri, handler, cbdata);
}
