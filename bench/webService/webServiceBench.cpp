// 2000 requests from 8 client threads to "/consolevarget": once through the
// web service, whose owner ticks every millisecond, and once to a bare
// civetweb handler with the same options answering the same text.
#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/sharedFixture.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "webServerProcess/src/webService.h"
#include "webServerProcess/testing/httpClient.h"

namespace {

using namespace Drel;
constexpr int kRequests = 2000;
constexpr int kClients = 8;
constexpr char kTarget[] = "/consolevarget?key=kBench_Value";

int32_t gBenchValue = 7;
Util::ConsoleVar<int32_t> gBenchVar("kBench_Value", "Bench", &gBenchValue, false);

// Sends the requests from the client threads; false when any went unanswered.
bool SendAll(int port) {
  std::atomic<int> next{0};
  std::atomic<bool> allAnswered{true};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      while (next.fetch_add(1) < kRequests) {
        if (Testing::HttpGet(port, kTarget).body != "7<br>\n") allAnswered = false;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  return allAnswered;
}

// The service and its owner's thread, ticking every millisecond. The stop
// flag of the web service is process-wide and never cleared, so a service
// made after another's Stop answers no queued route: every repetition uses
// this one.
struct TickedService {
  TickedService() : platform(root.Root() + "/p", root.Root() + "/c", root.Root() + "/r") {
    Json::Value config;
    config["port"] = "0";
    service.Start(&platform, config);
    owner = std::thread([this] {
      while (ticking) {
        service.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TickedService() {
    ticking = false;
    owner.join();
  }

  Testing::ScopedSysRoot root;
  Util::Data::DataPlatform platform;
  Zorvel::WebService::WebService service;
  std::atomic<bool> ticking{true};
  std::thread owner;
};

void BM_WebServiceQueuedRoute(benchmark::State& state) {
  TickedService* ticked = DrelBench::SharedFixture<TickedService>(
      [](TickedService& fresh) { return fresh.service.GetListeningPort() > 0; });
  if (ticked == nullptr) {
    state.SkipWithError("the service did not start");
    return;
  }
  for (auto _ : state) {
    if (!SendAll(ticked->service.GetListeningPort())) state.SkipWithError("a request went unanswered");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

int BareHandler(struct mg_connection* conn, void*) {
  static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n7<br>\n";
  mg_write(conn, kReply, sizeof(kReply) - 1);
  return 1;
}

void BM_BareCivetwebRoute(benchmark::State& state) {
  const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
  struct mg_callbacks callbacks;
  std::memset(&callbacks, 0, sizeof(callbacks));
  struct mg_context* ctx = mg_start(&callbacks, nullptr, options);
  if (ctx == nullptr) {
    state.SkipWithError("server did not start");
    return;
  }
  mg_set_request_handler(ctx, "/consolevarget", BareHandler, nullptr);
  struct mg_server_port ports[1];
  const int port = mg_get_server_ports(ctx, 1, ports) > 0 ? ports[0].port : 0;
  for (auto _ : state) {
    if (!SendAll(port)) state.SkipWithError("a request went unanswered");
  }
  mg_stop(ctx);
  state.SetItemsProcessed(state.iterations() * kRequests);
}

BENCHMARK(BM_WebServiceQueuedRoute)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCivetwebRoute)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

DREL_BENCHMARK_MAIN_WITH_TEARDOWN()
