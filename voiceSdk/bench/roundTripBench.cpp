// An event to the stand-in service and the directive it answers with back to
// its handler, beside the floor: a bare libcurl POST to a bare civetweb
// handler in a process of its own (as the service is), in the same run.
// Goal: the round trip's median within twice the floor's.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/capabilities.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/storage.h"
#include "alexaClientSDK/transport.h"
#include "fakeServiceProcess.h"

namespace alexaClientSDK {
namespace {

// Reads the body to its end before answering, so the floor includes receiving the whole event. The
// non-zero return tells civetweb that the request has been handled.
int bareHandler(mg_connection* connection, void*) {
  char buffer[4096];
  while (mg_read(connection, buffer, sizeof(buffer)) > 0) {
  }
  mg_printf(connection, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  return 204;
}

// Returning the full byte count tells libcurl that everything was taken; a smaller number would
// abort the transfer. Without a callback libcurl would write the body to standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A child process serving bareHandler; gives its port, kills it when done.
class BareServer {
 public:
  // The port comes back through a pipe, so the parent's read() also waits until the child is
  // listening. Port 0 stands for failure.
  BareServer() {
    int ports[2];
    if (pipe(ports) != 0) return;
    _pid = fork();
    if (_pid == 0) {
      mg_init_library(0);
      const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", "tcp_nodelay", "1", nullptr};
      mg_callbacks callbacks{};
      mg_context* context = mg_start(&callbacks, nullptr, options);
      mg_set_request_handler(context, "/", bareHandler, nullptr);
      mg_server_port bound[1]{};
      mg_get_server_ports(context, 1, bound);
      if (write(ports[1], &bound[0].port, sizeof(int)) != sizeof(int)) _exit(1);
      // The child stays here until it is killed and so does not return into the benchmark's code.
      for (;;) pause();
    }
    // The parent has to drop its own write end: if the child dies before writing, or fork()
    // failed, read() then sees the end of the pipe and the port becomes 0 instead of the read
    // blocking.
    close(ports[1]);
    if (read(ports[0], &_port, sizeof(int)) != sizeof(int)) _port = 0;
    close(ports[0]);
  }
  ~BareServer() {
    // This guard is essential: kill() with -1 would signal every process it may reach, and with 0
    // the whole process group.
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    // Reaps the killed child, which would otherwise remain as a zombie.
    waitpid(_pid, nullptr, 0);
  }
  int port() const { return _port; }

 private:
  pid_t _pid = -1;
  int _port = 0;
};

void BM_BareCurlPostToCivetweb(benchmark::State& state) {
  BareServer server;
  if (server.port() == 0) return state.SkipWithError("no bare server");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/events";
  // The same event text as in the round trip. libcurl keeps just the pointer given as
  // CURLOPT_POSTFIELDS, so the string must outlive each transfer.
  const std::string body = buildJsonEventString("Bench", "Ping").json;
  for (auto _ : state) {
    // A fresh handle for each iteration means the floor includes setting up a TCP connection every
    // time.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
  }
}

// Keeps the code handed over for authorisation, under a mutex, until the benchmark polls it and
// posts it to the service.
class Requester : public CBLAuthRequesterInterface {
 public:
  void onRequestAuthorization(const std::string&, const std::string& code) override {
    std::lock_guard<std::mutex> lock(mutex);
    this->code = code;
  }
  void onCheckingForAuthorization() override {}
  std::mutex mutex;
  std::string code;
};

// Counts a directive only when it arrives through handleDirectiveImmediately(). One delivered
// through handleDirective() would leave pongs unchanged, and the iteration would fail after its
// ten seconds.
class PongAgent : public CapabilityAgent {
 public:
  PongAgent() : CapabilityAgent("Bench", nullptr) {}
  DirectiveHandlerConfiguration getConfiguration() const override {
    return {{{"Bench", "Pong"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
  }
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective>) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++pongs;
    changed.notify_all();
  }
  void preHandleDirective(std::shared_ptr<DirectiveInfo>) override {}
  void handleDirective(std::shared_ptr<DirectiveInfo>) override {}
  void cancelDirective(std::shared_ptr<DirectiveInfo>) override {}
  std::mutex mutex;
  std::condition_variable changed;
  int pongs = 0;
};

// Polls every 5 ms and tests the condition before the deadline. It serves the setup alone; such
// steps would be too coarse for the timed loop, which waits on a condition variable.
template <typename Predicate>
bool waitFor(Predicate done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void BM_DirectiveRoundTrip(benchmark::State& state) {
  // mkdtemp() replaces the six X characters in place, so this has to be a writable array.
  char folder[] = "/tmp/voiceSdkBenchXXXXXX";
  if (!mkdtemp(folder)) return state.SkipWithError("no temporary folder");
  const std::string root = folder;
  {
    // The inner block closes the stream, so the script is wholly on disk before the service
    // process starts.
    std::ofstream script(root + "/script.json");
    script << R"({"Bench.Ping": {"reply": [{"namespace": "Bench", "name": "Pong"}]}})";
  }
  FakeServiceProcess service({"--script", root + "/script.json"});
  Json::Value config;
  config["voiceService"]["endpoint"] = service.endpoint();
  config["deviceInfo"]["clientId"] = "bench";
  config["deviceInfo"]["productId"] = "qnr";
  config["deviceInfo"]["deviceSerialNumber"] = "1";
  // The database lies in the new folder, so no earlier authorisation is found and the linking
  // below takes place in every run.
  config["cblAuthDelegate"]["databaseFilePath"] = root + "/auth.db";
  AlexaClientSDKInit::initialize({std::make_shared<std::stringstream>(compactJson(config))});
  getConsoleLogger().setLevel(LogLevel::ERROR);
  const auto configRoot = ConfigurationNode::getRoot();
  auto requester = std::make_shared<Requester>();
  auto customerData = std::make_shared<CustomerDataManager>();
  auto auth = CBLAuthDelegate::create(configRoot, customerData, SQLiteCBLAuthDelegateStorage::create(configRoot),
                                      requester, nullptr, DeviceInfo::create(configRoot));
  // The predicate takes the lock anew at each poll and releases it before the sleep, so the
  // callback can store the code in between.
  waitFor([&] {
    std::lock_guard<std::mutex> lock(requester->mutex);
    return !requester->code.empty();
  });
  {
    std::lock_guard<std::mutex> lock(requester->mutex);
    // The pieces join to one JSON object: the code ABC gives {"code":"ABC"}. Once the service has
    // it, the token awaited below can arrive.
    service.post("/control/link", R"({"code":")" + requester->code + "\"}");
  }
  waitFor([&] { return !auth->getAuthToken().empty(); });

  auto attachments = std::make_shared<AttachmentManager>();
  auto factory = std::make_shared<HTTP2TransportFactory>(std::make_shared<LibcurlHTTP2ConnectionFactory>(), nullptr);
  auto router = std::make_shared<MessageRouter>(auth, attachments, factory);
  auto connection = AVSConnectionManager::create(router, true);
  auto exceptions = ExceptionEncounteredSender::create(connection);
  auto sequencer = DirectiveSequencer::create(exceptions);
  // The way back of each answer: connection, interpreter, sequencer, then the agent registered
  // below.
  connection->addMessageObserver(std::make_shared<MessageInterpreter>(exceptions, sequencer, attachments));
  auto agent = std::make_shared<PongAgent>();
  sequencer->addDirectiveHandler(agent);
  // No return here: after an error set before the loop the library runs no iteration, and the
  // shutdown steps below still take place.
  if (!waitFor([&] { return connection->isConnected(); })) state.SkipWithError("no connection");

  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(agent->mutex);
    // Taken before sending, so an answer that comes before the wait still counts: from 7, a pong
    // makes 8 and the predicate holds at once. The lock is released while sending so that the
    // handler can take it.
    const int before = agent->pongs;
    lock.unlock();
    connection->sendMessage(std::make_shared<MessageRequest>(buildJsonEventString("Bench", "Ping").json));
    lock.lock();
    if (!agent->changed.wait_for(lock, std::chrono::seconds(10), [&] { return agent->pongs > before; })) {
      state.SkipWithError("no directive came back");
      break;
    }
  }
  connection->shutdown();
  sequencer->shutdown();
  auth->shutdown();
  AlexaClientSDKInit::uninitialize();
  // The folder goes after the authorisation has been shut down, because its database is in there.
  std::filesystem::remove_all(root);
}

// Both benchmarks repeat five times and report aggregates, so their medians can be compared. Real
// time is needed because much of the work happens in another process.
BENCHMARK(BM_BareCurlPostToCivetweb)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectiveRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace alexaClientSDK
