// The cancellable request against a service that never answers, as a long
// poll waits: the canceller's wake ends it at once, and a flag set without a
// wake still ends it at the request's next look.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "alexaClientSDK/http.h"
#include "silentHttpServer.h"

namespace alexaClientSDK {
namespace {

using std::chrono::milliseconds;

// A long poll (no time-out) to the silent service, cancelled once it has
// waited for cancelAfter; gives the request's own report.
HttpResponse CancelledPoll(SilentHttpServer& server, milliseconds cancelAfter, bool wake,
                           std::chrono::steady_clock::time_point* cancelledAt) {
  std::atomic<bool> cancel{false};
  HttpRequest request;
  request.url = server.url("/directives");
  request.timeout = milliseconds(0);
  request.cancel = &cancel;
  HttpResponse response;
  const size_t before = server.connections();
  std::thread poll([&] { response = performHttpRequest(request); });
  while (server.connections() == before) std::this_thread::sleep_for(milliseconds(1));
  std::this_thread::sleep_for(cancelAfter);
  *cancelledAt = std::chrono::steady_clock::now();
  cancel = true;
  if (wake) wakeHttpRequests(&cancel);
  poll.join();
  return response;
}

// Woken, the request ends at once, by the time it reports its end: within
// a tenth of the longest wait between two looks at its flag, so that a wake
// that does not work (the end then waits for the next look, most of a
// second after this cancel) fails, and a woken thread that a busy machine
// runs some milliseconds late does not. A flag set without a wake is still
// noticed, within the longest wait between looks.
TEST(CancellableRequest, TheCancellersWakeEndsABlockedRequestAtOnce) {
  SilentHttpServer server;
  ASSERT_FALSE(server.url("/").empty());
  struct Case {
    const char* name;
    bool wake;
    milliseconds within;
  } cases[] = {
      {"woken", true, milliseconds(100)},
      {"not woken", false, milliseconds(1000 + 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::steady_clock::time_point cancelledAt;
    const HttpResponse response = CancelledPoll(server, milliseconds(300), c.wake, &cancelledAt);
    EXPECT_TRUE(response.cancelled);
    EXPECT_TRUE(response.transportError);
    EXPECT_EQ(response.code, 0);
    // From the cancel to the end the request reports.
    const auto afterCancel = std::chrono::duration_cast<std::chrono::microseconds>(response.finishedAt - cancelledAt);
    EXPECT_LT(afterCancel, c.within) << afterCancel.count() << " us";
    EXPECT_GE(afterCancel.count(), 0);
  }
}

}  // namespace
}  // namespace alexaClientSDK
