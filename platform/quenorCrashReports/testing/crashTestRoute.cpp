#include "platform/quenorCrashReports/testing/crashTestRoute.h"

#include <civetweb.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Drel {
namespace CrashReports {
namespace Testing {

namespace {

// Each crash has a function of its own that no optimiser folds into its
// caller, so that a backtrace names it.
__attribute__((noinline)) void CrashBySegv() {
  volatile int* volatile target = reinterpret_cast<volatile int*>(kCrashTestFaultAddress);
  *target = 42;
}

__attribute__((noinline)) void CrashByAbort() { abort(); }

__attribute__((noinline)) void CrashByThrow() { throw std::runtime_error("crash test: nothing catches this"); }

volatile bool gKeepRecursing = true;

// Each call keeps a page of its own alive, so the stack runs out quickly and
// the recursion cannot become a loop.
__attribute__((noinline)) int CrashByOverflow(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  return gKeepRecursing ? CrashByOverflow(depth + 1) + page[0] : 0;
}

}  // namespace

int HandleCrashRequest(struct mg_connection* conn, void*) {
  const struct mg_request_info* info = mg_get_request_info(conn);
  char how[32] = "";
  if (info != nullptr && info->query_string != nullptr) {
    mg_get_var(info->query_string, strlen(info->query_string), "how", how, sizeof(how));
  }
  if (strcmp(how, "segv") == 0) CrashBySegv();
  if (strcmp(how, "abort") == 0) CrashByAbort();
  if (strcmp(how, "throw") == 0) CrashByThrow();
  if (strcmp(how, "overflow") == 0) CrashByOverflow(0);
  mg_printf(conn, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
                  "how must be segv, abort, throw or overflow\n");
  return 400;
}

}  // namespace Testing
}  // namespace CrashReports
}  // namespace Drel
