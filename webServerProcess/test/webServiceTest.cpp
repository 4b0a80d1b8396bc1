// The service over a real civetweb server, asked by a real HTTP client, with
// a test owner ticking Update the way the animation process does.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <civetweb.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "webServerProcess/fuzz/workerStack.h"
#include "webServerProcess/src/webService.h"
#include "webServerProcess/testing/httpClient.h"
#include "webServerProcess/testing/ownerTicker.h"

namespace Drel {
namespace Zorvel {
namespace WebService {
namespace {

using Testing::HttpGet;
using Testing::HttpReply;
using Testing::HttpRequest;
using namespace std::chrono_literals;

int32_t gWebTestInt = 3;
float gWebTestFloat = 0.5f;
Util::ConsoleVar<int32_t> gWebTestIntVar("kWebTest_Int", "Web", &gWebTestInt, false);
Util::ConsoleVar<float> gWebTestFloatVar("kWebTest_Float", "Web", &gWebTestFloat, false);
Util::ConsoleVar<int32_t> gWebShortVar("kW", "Web", &gWebTestInt, false);
Util::IConsoleFunction gWebTestEcho(
    "WebTestEcho",
    [](Util::ConsoleFunctionContextRef context) {
      context->channel->WriteLog("%s|%s", Util::ConsoleArg_Get_String(context, "first"),
                                 Util::ConsoleArg_Get_String(context, "second"));
    },
    "Web", "optional const char* first, optional const char* second");
Util::IConsoleFunction gWebEchoCount("WebEchoCount", [](Util::ConsoleFunctionContextRef) {}, "Web", "int count");
Util::IConsoleFunction gWebEchoReadsCount(
    "WebEchoReadsCount", [](Util::ConsoleFunctionContextRef context) { Util::ConsoleArg_Get_Int32(context, "text"); },
    "Web", "const char* text");
Util::IConsoleFunction gWebEchoMarkup(
    "WebEchoMarkup", [](Util::ConsoleFunctionContextRef context) { context->channel->Write("<a href=\"x\">x</a><br>"); },
    "Web", "");

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Polls for a file's content to satisfy a predicate, for children started
// without waiting.
template <typename Pred>
bool WaitForFile(const std::string& path, Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred(ReadAll(path))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void WriteExecutable(const Testing::ScopedSysRoot& root, const std::string& path, const std::string& text) {
  root.WriteFile(path, text);
  chmod(root.Path(path).c_str(), 0755);
}

// One server for the whole suite: stopping a service quiets every queued
// route in the process for good, so only the stop test (in a child) stops one.
class WebServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sRoot = new Testing::ScopedSysRoot();
    sRoot->WriteFile("/res/webserver/consolevarsui.html", "<html>page</html>");
    sRoot->WriteFile("/proc/version", "Linux version 6.1\nsecond line\n");
    sRoot->WriteFile("/proc/stat", "cpu  10 0 5 100\ncpu0 10 0 5 100\n");
    WriteExecutable(*sRoot, "/bin/systemctl", "#!/bin/sh\necho \"$@\" >> \"$DREL_SYSROOT/systemctl.calls\"\n");
    WriteExecutable(*sRoot, "/drel/bin/qnr-getprocessstatus.sh",
                    "echo \"$@\" >> \"$DREL_SYSROOT/status.calls\"\n");
    symlink("/bin/sh", sRoot->Path("/bin/sh").c_str());
    sPlatform = new Util::Data::DataPlatform(sRoot->Root() + "/persistent", sRoot->Root() + "/cache",
                                             sRoot->Root() + "/res");
    Json::Value config;
    config["port"] = "0";
    config["title0"] = "Anim";
    config["title1"] = "Robot";
    config["startPage"] = "consolevars";
    config["allowPerfPage"] = true;
    config["whichWebServer"] = 1;
    config["allowConsoleVarsPage"] = true;
    config["allowPerfMetricPage"] = false;
    config["tickBudget_ms"] = 33;
    sService = new WebService();
    sService->SetRequestTimeout(1s);
    sService->Start(sPlatform, config);
    sPort = sService->GetListeningPort();
  }
  static void TearDownTestSuite() {
    delete sService;
    delete sPlatform;
    delete sRoot;
  }

  void SetUp() override { ASSERT_NE(sPort, 0); }
  void TearDown() override { StopTicking(); }

  void StartTicking() { _owner = std::make_unique<Testing::OwnerTicker<WebService>>(*sService); }
  void StopTicking() { _owner.reset(); }

  static Testing::ScopedSysRoot* sRoot;
  static Util::Data::DataPlatform* sPlatform;
  static WebService* sService;
  static int sPort;

  std::unique_ptr<Testing::OwnerTicker<WebService>> _owner;
};
Testing::ScopedSysRoot* WebServiceTest::sRoot = nullptr;
Util::Data::DataPlatform* WebServiceTest::sPlatform = nullptr;
WebService* WebServiceTest::sService = nullptr;
int WebServiceTest::sPort = 0;

std::vector<std::string> Lines(const std::string& body) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(body);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST_F(WebServiceTest, EveryRouteAnswers) {
  StartTicking();
  gWebTestInt = 3;
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"GET", "/consolevars", "", "<html>page</html>\n"},
      {"GET", "/consolevars?embedded", "", "<html>page</html>\n"},
      {"POST", "/consolevarset", "key=kWebTest_Int&value=5&key=kWebTest_Float&value=2", "5<br>2<br>\n"},
      {"GET", "/consolevarset?key=kWebTest_Int&value=x", "", "Error setting variable kWebTest_Int=x<br>\n"},
      {"GET", "/consolevarset?key=kWebTest_Missing", "", "Variable not found key=kWebTest_Missing<br>\n"},
      {"GET", "/consolevarget?key=kWebTest_Int", "", "5<br>\n"},
      {"GET", "/consolevarget", "", "Key required (name of variable)<br>\n"},
      {"GET", "/consolevarget?key=kNope", "", "Variable not found<br>\n"},
      {"GET", "/consolevarlist?key=kWEBtest_", "", "kWebTest_Float<br>\nkWebTest_Int<br>\n\n"},
      {"GET", "/consolefunclist?key=webtest", "", "WebTestEcho<br>\n\n"},
      {"GET", "/consolefunccall?func=WebTestEcho&args=one+two\\+three", "", nullptr},
      {"GET", "/tlminfo", "", "TLM: #undefined for this platform"},
      {"GET", "/getinitialconfig", "", "Anim\nRobot\nconsolevars\nfalse\ntrue\n1\ntrue\nfalse\n33\n"},
      {"GET", "/systemctl", "", "\n"},
      {"GET", "/getprocessstatus", "", ""},
      {"POST", "/sendAppMessage", "hello", "\n"},
      {"GET", "/getAppMessages", "", "queued messages\n"},
  };
  std::string gotMessage;
  auto sendHandle = sService->GetAppMessageSignal().ConnectScoped([&](const std::string& text) {
    gotMessage = text;
    return std::string("ignored");
  });
  auto getHandle = sService->GetGetAppMessagesSignal().ConnectScoped([] { return std::string("queued messages"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply reply = HttpRequest(sPort, c.method, c.target, c.body);
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.head, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
    if (c.expected != nullptr) {
      EXPECT_EQ(reply.body, c.expected);
    }
  }
  EXPECT_EQ(gotMessage, "hello");
  EXPECT_NE(HttpGet(sPort, "/consolefunccall?func=WebTestEcho&args=one+two\\+three").body.find("one|two+three"),
            std::string::npos);

  const std::vector<std::string> info = Lines(HttpGet(sPort, "/getmainrobotinfo").body);
  ASSERT_EQ(info.size(), 10u);
  EXPECT_EQ(info[2], "RELEASE");
  EXPECT_EQ(info[3], "Linux version 6.1");

  // The log route is left to the static files: nothing there, so not found.
  EXPECT_NE(HttpGet(sPort, "/tlmlog").head.find(" 404 "), std::string::npos);
}

TEST_F(WebServiceTest, FuncCallWithoutFuncGetsNoReply) {
  StartTicking();
  EXPECT_FALSE(HttpGet(sPort, "/consolefunccall?name=WebTestEcho").received);
  // A cut-short text runs the function with empty arguments, never throws.
  EXPECT_NE(HttpGet(sPort, "/consolefunccall?func=WebTestEcho&").body.find("|\n"), std::string::npos);
  EXPECT_EQ(HttpGet(sPort, "/consolevarset?key=kWebTest_Int&").body, "Error setting variable kWebTest_Int=<br>\n");
}

TEST_F(WebServiceTest, EchoedTextIsEscaped) {
  StartTicking();
  EXPECT_EQ(HttpRequest(sPort, "POST", "/consolevarset", "key=<script>alert(1)</script>&value=1").body,
            "Variable not found &lt;script&gt;alert(1)&lt;/script&gt;<br>\n");
  // Every route that puts request text into its reply, with the text a
  // cross-site form could send.
  // No "&" or blank in it: both end a text in these routes.
  const std::string script = "<script>alert('x')</script>";
  const std::string escaped = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;";
  struct Case {
    const char* what;
    const char* method;
    std::string target;
    std::string body;
    std::string expected;
  } cases[] = {
      {"an unknown variable", "POST", "/consolevarset", "key=" + script + "&value=1",
       "Variable not found " + escaped + "<br>"},
      {"a value that does not parse", "POST", "/consolevarset", "key=kWebTest_Int&value=" + script,
       "Error setting variable kWebTest_Int=" + escaped + "<br>"},
      {"an argument the declaration refuses", "POST", "/consolefunccall", "func=WebEchoCount&args=" + script,
       "Argument 'count' is not a valid number: '" + escaped + "'"},
      {"an argument the function refuses", "POST", "/consolefunccall", "func=WebEchoReadsCount&args=" + script,
       "Argument 'text' is not a valid number: '" + escaped + "'"},
      {"a function's own markup", "GET", "/consolefunccall?func=WebEchoMarkup", "", "<a href=\"x\">x</a><br>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = HttpRequest(sPort, c.method, c.target, c.body).body;
    EXPECT_NE(body.find(c.expected), std::string::npos) << body;
    if (c.expected.find("<a") == std::string::npos) EXPECT_EQ(body.find('<', 0), body.find("<br>")) << body;
  }

  // A stored status comes back escaped in the next status request.
  const std::string calls = sRoot->Path("/status.calls");
  unlink(calls.c_str());
  HttpReply waiterReply;
  std::thread waiter([&] { waiterReply = HttpGet(sPort, "/getprocessstatus?proc=qnr-anim"); });
  ASSERT_TRUE(WaitForFile(calls, [](const std::string& text) { return text.find("0 qnr-anim\n") != std::string::npos; }));
  EXPECT_EQ(HttpGet(sPort, "/processstatus?" + script + "&qnr-anim:running").body, "\n");
  waiter.join();
  EXPECT_EQ(waiterReply.body, escaped + "\nqnr-anim:running");
  unlink(calls.c_str());
}

TEST_F(WebServiceTest, IndexPageLinksTheVariableListAndThePageWithControls) {
  sRoot->WriteFile("/res/webserver/index.html", ReadAll(std::string(QUENOR_WEB_RESOURCES) + "/index.html"));
  StartTicking();
  const std::string index = HttpGet(sPort, "/index.html").body;
  for (const std::string target : {"/consolevarlist", "/consolevars"}) {
    SCOPED_TRACE(target);
    EXPECT_NE(index.find("href=\"" + target + "\""), std::string::npos) << index;
    const HttpReply reply = HttpGet(sPort, target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.body.empty());
  }
}

TEST_F(WebServiceTest, PerfStatsFlagsPickTheItems) {
  std::vector<std::string> lines = Lines(HttpGet(sPort, "/getperfstats?1").body);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_FALSE(lines[0].empty());
  for (size_t i = 1; i < 12; ++i) EXPECT_EQ(lines[i], "") << i;

  lines = Lines(HttpGet(sPort, "/getperfstats?000000010000").body);
  ASSERT_GE(lines.size(), 12u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[i], "") << i;
  EXPECT_EQ(lines[7], "cpu  10 0 5 100");
  EXPECT_EQ(lines[8], "cpu0 10 0 5 100");

  lines = Lines(HttpGet(sPort, "/getperfstats?0000011").body);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_NE(lines[5].find(','), std::string::npos);
  EXPECT_NE(lines[6].find(','), std::string::npos);
}

TEST_F(WebServiceTest, QueuedRouteTimesOutWithoutTicksAndIsNeverRunLater) {
  static std::atomic<int> runs{0};
  sService->RegisterRequestHandler(
      "/counted",
      [](struct mg_connection* conn, void*) {
        return sService->ProcessRequestExternal(conn, nullptr, [](WebService::Request* request) {
          ++runs;
          request->result = "ran";
          return 1;
        });
      },
      nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpGet(sPort, "/counted").body, "Timed out after 1 seconds\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  sService->Update();
  sService->Update();
  EXPECT_EQ(runs, 0);

  StartTicking();
  EXPECT_EQ(HttpGet(sPort, "/counted").body, "ran\n");
  EXPECT_EQ(runs, 1);
}

TEST_F(WebServiceTest, RequestsAreCarriedOutInArrivalOrderInOneUpdate) {
  static std::mutex orderMutex;
  static std::vector<std::string> order;
  sService->RegisterRequestHandler(
      "/ordered",
      [](struct mg_connection* conn, void*) {
        const struct mg_request_info* info = mg_get_request_info(conn);
        return sService->ProcessRequestExternal(
            conn, nullptr,
            [](WebService::Request* request) {
              std::lock_guard<std::mutex> lock(orderMutex);
              order.push_back(request->param1);
              request->result = "#" + request->param1;
              return 1;
            },
            info->query_string != nullptr ? info->query_string : "");
      },
      nullptr);
  std::vector<std::thread> clients;
  std::vector<std::string> replies(3);
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([i, &replies] { replies[i] = HttpGet(sPort, "/ordered?" + std::to_string(i)).body; });
    std::this_thread::sleep_for(100ms);  // each is queued before the next is sent
  }
  sService->Update();
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(replies, (std::vector<std::string>{"#0\n", "#1\n", "#2\n"}));
}

TEST_F(WebServiceTest, SystemCtlRunsOnlyAllowedActionsOnSafeUnits) {
  const std::string calls = sRoot->Path("/systemctl.calls");
  for (const char* target : {"/systemctl?proc=a;reboot&restart", "/systemctl?proc=qnr-anim&enable",
                             "/systemctl?proc=--force&stop", "/systemctl?proc=qnr-anim"}) {
    EXPECT_EQ(HttpGet(sPort, target).body, "\n") << target;
  }
  EXPECT_EQ(HttpGet(sPort, "/systemctl?proc=qnr-anim.service&restart").body, "\n");
  ASSERT_TRUE(WaitForFile(calls, [](const std::string& text) { return !text.empty(); }));
  EXPECT_EQ(ReadAll(calls), "restart qnr-anim.service\n");
}

TEST_F(WebServiceTest, ProcessStatusReportWakesTheWaiter) {
  const std::string calls = sRoot->Path("/status.calls");
  HttpReply waiterReply;
  std::chrono::steady_clock::duration waited{};
  std::thread waiter([&] {
    const auto start = std::chrono::steady_clock::now();
    waiterReply = HttpGet(sPort, "/getprocessstatus?proc=qnr-anim&qnr-engine");
    waited = std::chrono::steady_clock::now() - start;
  });
  // The script has run once the waiter waits.
  ASSERT_TRUE(WaitForFile(calls, [](const std::string& text) { return !text.empty(); }));
  EXPECT_EQ(ReadAll(calls), "0 qnr-anim qnr-engine\n");
  EXPECT_EQ(HttpGet(sPort, "/processstatus?qnr-anim:running&qnr-engine:stopped").body, "\n");
  waiter.join();
  EXPECT_EQ(waiterReply.body, "qnr-anim:running\nqnr-engine:stopped");
  EXPECT_LT(waited, 5s);
}

TEST_F(WebServiceTest, RefusedProcessNameRunsNothing) {
  const std::string calls = sRoot->Path("/status.calls");
  const std::string before = ReadAll(calls);
  EXPECT_EQ(HttpGet(sPort, "/getprocessstatus?proc=qnr-anim&$(reboot)").body, "");
  EXPECT_EQ(HttpGet(sPort, "/getprocessstatus?proc=-x").body, "");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ReadAll(calls), before);
}

// The fuzzers and the nesting tests run decoders on a stack of this size:
// it must be the one the server's workers really have.
TEST_F(WebServiceTest, WorkersHaveTheStackTheDecodersAreTriedOn) {
  sService->RegisterRequestHandler(
      "/stacksize",
      [](struct mg_connection* conn, void*) {
        pthread_attr_t attributes;
        size_t size = 0;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        mg_printf(conn, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n%zu", size);
        return 1;
      },
      nullptr);
  EXPECT_EQ(HttpGet(sPort, "/stacksize").body, std::to_string(kServerWorkerStackBytes));
}

TEST(WebServiceLifecycle, StartWithoutPlatformOrTwiceDoesNothing) {
  WebService idle;
  Json::Value config;
  config["port"] = "0";
  idle.Start(nullptr, config);
  EXPECT_EQ(idle.GetListeningPort(), 0);
  idle.RegisterRequestHandler("/x", nullptr, nullptr);  // no server: no effect
  idle.Update();
}

TEST(WebServiceLifecycle, AfterStopQueuedRoutesAnswerNothing) {
  EXPECT_EXIT(
      {
        Testing::ScopedSysRoot root;
        Util::Data::DataPlatform platform(root.Root() + "/p", root.Root() + "/c", root.Root() + "/r");
        Json::Value config;
        config["port"] = "0";
        WebService service;
        service.Start(&platform, config);
        const int port = service.GetListeningPort();
        service.Start(&platform, config);  // already running: same server
        bool ok = port != 0 && service.GetListeningPort() == port;
        service.Stop();
        service.Stop();
        WebService again;
        again.Start(&platform, config);
        const int againPort = again.GetListeningPort();
        ok = ok && againPort != 0 && !HttpGet(againPort, "/consolevarget?key=kWebTest_Int").received &&
             !HttpGet(againPort, "/getperfstats?1").received && HttpGet(againPort, "/tlminfo").received;
        again.Stop();
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
