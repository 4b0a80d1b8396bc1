// The processor time a long poll takes while the service has nothing to say:
// a cancellable request to a service that never answers, idle for a window
// of wall time; its thread's processor time over the window, as a share of
// one core. Then the time from the cancel to the end the request reports. Goal: an idle poll costs no more than libcurl's own
// once-a-second progress calls (about 0.02 % of a core).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../bench/briefRun.h"
#include "alexaClientSDK/http.h"
#include "silentHttpServer.h"

namespace alexaClientSDK {
namespace {

double ThreadCpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_IdleLongPoll(benchmark::State& state) {
  const auto window = DrelBench::IsBriefRun() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
  SilentHttpServer server;
  double cpuShare = 0, cancelToEnd_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> cancel{false};
    HttpRequest request;
    request.url = server.url("/directives");
    request.timeout = std::chrono::milliseconds(0);
    request.cancel = &cancel;
    HttpResponse response;
    const size_t before = server.connections();
    std::thread poll([&] { response = performHttpRequest(request); });
    while (server.connections() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clockid_t clock{};
    if (pthread_getcpuclockid(poll.native_handle(), &clock) != 0) {
      state.SkipWithError("no processor clock of the request's thread");
      cancel = true;
      wakeHttpRequests(&cancel);
      poll.join();
      break;
    }
    // The connection is made: from here on the request only waits.
    const double cpuBefore = ThreadCpuSeconds(clock);
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const double cpuAfter = ThreadCpuSeconds(clock);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancel = true;
    wakeHttpRequests(&cancel);
    poll.join();
    if (!response.cancelled) state.SkipWithError("the request ended before its cancel");
    cpuShare = (cpuAfter - cpuBefore) / wall;
    cancelToEnd_ms = std::chrono::duration<double, std::milli>(response.finishedAt - cancelledAt).count();
  }
  state.counters["idle_core_pct"] = 100.0 * cpuShare;
  state.counters["cancel_to_end_ms"] = cancelToEnd_ms;
}
BENCHMARK(BM_IdleLongPoll)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace alexaClientSDK
