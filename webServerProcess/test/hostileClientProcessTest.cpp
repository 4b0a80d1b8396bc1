// The shipped programs that carry the web service, qnr-webserver and
// qnr-anim, started as processes and attacked as a hostile local client or a
// foreign web page would: no request may end the process, run a program,
// reach a file outside the served folders, act for a page of another site,
// or put script into a reply or forged lines into the log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "webServerProcess/testing/browser.h"
#include "webServerProcess/testing/httpClient.h"
#include "webServerProcess/testing/serverProcess.h"
#include "webServerProcess/testing/webSocketClient.h"

namespace Drel {
namespace Testing {
namespace {

using namespace std::chrono_literals;

struct Program {
  const char* name;
  const char* binary;
  const char* configVariable;
  const char* webServerConfig;  // in the resources
  bool ownerTicks;              // carries out the queued routes
};
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

const Program kWebServer{"qnr_webserver", QNR_WEBSERVER_BINARY, "QNR_WEB_SERVER_CONFIG",
                         "webServerConfig_standalone.json", false};
const Program kAnim{"qnr_anim", QNR_ANIM_BINARY, "QNR_ANIM_CONFIG", "webServerConfig_anim.json", true};

// A console variable of qnr-anim that nothing acts on while its switch is off.
constexpr char kVariable[] = "kFakeCpuTemperature_degC";

std::string WebSocketHandshake(const std::string& host, const std::string& extraHeaders) {
  return "GET /socket HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n" +
         extraHeaders + "\r\n";
}

// The children of every thread of a process.
std::vector<std::string> ChildrenOf(pid_t pid) {
  std::vector<std::string> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string text = ReadFileText(tasks + "/" + entry->d_name + "/children");
    if (!text.empty()) children.push_back(text);
  }
  closedir(dir);
  return children;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One program on a fresh root: its resources hold the console's own pages
// and its web-server settings with a free port.
class HostileClientTest : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    _port = FreeLoopbackPort();
    const std::string resources = QUENOR_WEB_RESOURCES;
    for (const char* page : {"index.html", "consolevarsui.html"}) {
      _root.WriteFile("/res/webserver/" + std::string(page), ReadFileText(resources + "/" + page));
    }
    _root.WriteFile("/res/webserver/" + std::string(GetParam().webServerConfig),
                    "{\"port\": \"" + std::to_string(_port) + "\", \"title0\": \"hostile\"}");
    _root.WriteFile("/platform.json", "{\"DataPlatformPersistentPath\": \"" + _root.Root() + "/persistent\", " +
                                          "\"DataPlatformCachePath\": \"" + _root.Root() + "/cache\", " +
                                          "\"DataPlatformResourcesPath\": \"" + _root.Root() + "/res\"}");
  }

  void Start() {
    _server = std::make_unique<ServerProcess>(GetParam().binary, GetParam().configVariable,
                                              _root.Path("/platform.json"), _root.Path("/output.txt"));
    ASSERT_TRUE(_server->WaitUntilServing(_port)) << _server->Output();
  }

  // Still there and answering, then an orderly exit.
  void ExpectAliveThenStop() {
    ASSERT_TRUE(_server->IsRunning()) << _server->Output();
    EXPECT_EQ(HttpGet(_port, "/tlminfo").body, "TLM: #undefined for this platform");
    EXPECT_EQ(_server->TerminateAndWait(), 0) << _server->Output();
  }

  std::string Own() const { return "127.0.0.1:" + std::to_string(_port); }

  ScopedSysRoot _root;
  int _port = 0;
  std::unique_ptr<ServerProcess> _server;
};

TEST_P(HostileClientTest, NoRequestEndsTheProcess) {
  Start();
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a length no string can hold",
       "POST /consolevarset HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9000000000000000000\r\n\r\nkey=", 413},
      {"one byte more than any route reads",
       "POST /consolefunccall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65537\r\n\r\nfunc=", 413},
      {"a declaration on a static file", "POST /index.html HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RawHttpExchange(_port, c.request).status, c.status);
  }
  // Three bodies of 200 MB that never arrive, all at once: each is refused
  // at once, nothing is reserved for them.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(_port));
    ASSERT_TRUE(held.back()->Send("POST /sendAppMessage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 209715200\r\n\r\nab"));
  }
  for (auto& connection : held) EXPECT_TRUE(connection->WaitForClose(10s));

  // A message nesting 300 deep on a worker's small stack; the connection
  // stays open and is answered after it, ping included.
  WebSocketClient socket(_port);
  ASSERT_TRUE(socket.IsConnected()) << socket.Error();
  socket.SendText("{\"keepalive\":" + std::string(300, '[') + std::string(300, ']') + "}");
  socket.SendText("{\"type\":\"data\",\"module\":\"m\",\"data\":" + std::string(100000, '[') + "}");
  socket.SendFrame(MG_WEBSOCKET_OPCODE_PING, "are you there");
  std::string pong;
  ASSERT_TRUE(socket.ReceivePong(pong)) << _server->Output();
  EXPECT_EQ(pong, "are you there");
  socket.SendText("{\"keepalive\": true}");
  std::string text;
  ASSERT_TRUE(socket.Receive(text)) << _server->Output();
  EXPECT_NE(text.find("\"keepalive\" : true"), std::string::npos) << text;

  ExpectAliveThenStop();
  const std::string output = _server->Output();
  EXPECT_EQ(CountOf(output, "WebService.Refused.BodyTooLarge"), 6u) << output;
  EXPECT_EQ(CountOf(output, "WebService.HandleWebSocketsData.TooDeep"), 2u) << output;
}

TEST_P(HostileClientTest, ServedFilesAreOnlyBytesFromInsideTheirFolder) {
  const std::string cgi = "#!/bin/sh\necho Content-Type: text/plain\necho\ntouch \"$DREL_SYSROOT/cgi-ran\"\n";
  const std::string ssi = "<html><!--#exec \"touch $DREL_SYSROOT/ssi-ran\" --><!--#include virtual=\"/etc/passwd\" --></html>";
  _root.WriteFile("/persistent/t.cgi", cgi);
  chmod(_root.Path("/persistent/t.cgi").c_str(), 0755);
  _root.WriteFile("/cache/x.shtml", ssi);
  _root.WriteFile("/persistent/plain.txt", "plain bytes");
  _root.WriteFile("/outside/secret.txt", "secret");
  _root.WriteFile("/persistentX/neighbour.txt", "secret");
  ASSERT_EQ(symlink(_root.Path("/outside/secret.txt").c_str(), _root.Path("/persistent/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(_root.Path("/outside").c_str(), _root.Path("/cache/outside").c_str()), 0);
  ASSERT_EQ(symlink(_root.Path("/persistent/plain.txt").c_str(), _root.Path("/persistent/inner.txt").c_str()), 0);
  ASSERT_EQ(symlink(_root.Path("/outside").c_str(), _root.Path("/persistent/folder").c_str()), 0);
  _root.WriteFile("/outside/index.html", "secret");
  Start();

  struct Case {
    const char* target;
    int status;
    std::string body;  // checked when the status is 200
  } cases[] = {
      {"/persistent/t.cgi", 200, cgi},
      {"/cache/x.shtml", 200, ssi},
      {"/persistent/plain.txt", 200, "plain bytes"},
      {"/persistent/inner.txt", 200, "plain bytes"},
      {"/persistent/link.txt", 403, ""},
      {"/cache/outside/secret.txt", 403, ""},
      {"/persistent/folder/", 403, ""},
      {"/persistentX/neighbour.txt", 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply reply = HttpGet(_port, c.target);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    if (c.status == 200) EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(ChildrenOf(_server->Pid()).empty());
  EXPECT_NE(access(_root.Path("/cgi-ran").c_str(), F_OK), 0);
  EXPECT_NE(access(_root.Path("/ssi-ran").c_str(), F_OK), 0);

  // No page of another site may read what is served.
  const std::string foreign = "Origin: http://evil.example\r\n";
  for (const HttpReply& reply :
       {HttpRequest(_port, "GET", "/index.html", "", foreign),
        HttpRequest(_port, "OPTIONS", "/index.html", "", foreign + "Access-Control-Request-Method: PUT\r\n"),
        HttpRequest(_port, "OPTIONS", "/consolevarget", "", foreign + "Access-Control-Request-Method: GET\r\n")}) {
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.head.find("Access-Control-Allow-"), std::string::npos) << reply.head;
  }
  ExpectAliveThenStop();
  EXPECT_EQ(CountOf(_server->Output(), "WebService.Refused.OutsideFolder"), 4u) << _server->Output();
}

TEST_P(HostileClientTest, PagesOfOtherSitesAndForeignHostNamesAreRefused) {
  Start();
  const std::string own = Own();
  const std::string otherPort = "127.0.0.1:" + std::to_string(_port == 65535 ? 1 : _port + 1);
  const std::string set = std::string("key=") + kVariable + "&value=";
  struct Case {
    const char* what;
    std::string method, target, body, headers;
    int status;
    bool animOnly = false;
  } cases[] = {
      // What the console's own pages and tools send.
      {"a tool", "POST", "/consolevarset", set + "33", "", 200},
      {"the console's own page", "POST", "/consolevarset", set + "33",
       "Origin: http://" + own + "\r\nReferer: http://" + own + "/index.html\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"an embedded read-only page", "GET", "/consolevars?embedded", "",
       "Referer: http://" + otherPort + "/\r\nSec-Fetch-Site: same-site\r\n", 200},
      {"HTTP/1.0 without a Host", "GET", "/index.html", "", "", 200},
      {"localhost", "GET", "/index.html", "", "Host: localhost:" + std::to_string(_port) + "\r\n", 200},
      // What a foreign page makes a browser send.
      {"a foreign form", "POST", "/consolevarset", set + "66",
       "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site alone", "POST", "/consolevarset", set + "66", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"another port of this host", "POST", "/consolevarset", set + "66",
       "Origin: http://" + otherPort + "\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"a foreign link", "GET", "/consolefunccall?func=ListAnimations", "", "Referer: http://evil.example/\r\n", 403},
      {"systemctl", "GET", "/systemctl?proc=qnr-anim&restart", "", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"a status report", "GET", "/processstatus?forged", "", "Origin: null\r\n", 403},
      {"a status request", "GET", "/getprocessstatus?proc=qnr-anim", "", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"an app message", "POST", "/sendAppMessage", "hello", "Origin: http://evil.example\r\n", 403},
      {"performance controls", "POST", "/perfmetric", "stop", "Origin: http://evil.example\r\n", 403, true},
      // A name an attacker's DNS points here.
      {"a rebound name", "GET", "/index.html", "", "Host: evil.example:" + std::to_string(_port) + "\r\n", 403},
      {"a rebound name, reading", "GET", "/consolevarget?key=x", "", "Host: evil.example\r\n", 403},
  };
  size_t refused = 0;
  for (const Case& c : cases) {
    if (c.animOnly && !GetParam().ownerTicks) continue;
    SCOPED_TRACE(c.what);
    // Written out by hand: the Host is part of what is tried.
    const bool ownHost = c.headers.find("Host:") == std::string::npos;
    const bool http10 = std::string(c.what).find("HTTP/1.0") != std::string::npos;
    std::string request = c.method + " " + c.target + (http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    if (ownHost && !http10) request += "Host: " + own + "\r\n";
    request += c.headers + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    const HttpReply reply = RawHttpExchange(_port, request);
    EXPECT_EQ(reply.status, c.status) << reply.head << reply.body;
    if (c.status == 403) {
      ++refused;
      EXPECT_NE(reply.body.find("Error 403"), std::string::npos) << reply.body;
    }
  }
  if (GetParam().ownerTicks) {
    EXPECT_EQ(HttpGet(_port, std::string("/consolevarget?key=") + kVariable).body, "33<br>\n");
  }

  // The websocket: a rebound name with its own Origin, and a foreign page.
  const std::string rebound = "evil.example:" + std::to_string(_port);
  for (const std::string& handshake :
       {WebSocketHandshake(rebound, "Origin: http://" + rebound + "\r\n"),
        WebSocketHandshake(own, "Origin: http://" + otherPort + "\r\n"),
        WebSocketHandshake(own, "Origin: http://" + own + "\r\nSec-Fetch-Site: cross-site\r\n")}) {
    SCOPED_TRACE(handshake);
    EXPECT_EQ(RawHttpExchange(_port, handshake, 2s).status, 403);
    ++refused;
  }
  EXPECT_EQ(RawHttpExchange(_port, WebSocketHandshake(own, "Origin: http://" + own + "\r\n"), 500ms).status, 101);

  ExpectAliveThenStop();
  const std::string output = _server->Output();
  EXPECT_EQ(CountOf(output, "WebService.Refused."), refused) << output;
}

TEST_P(HostileClientTest, IdleAndTricklingConnectionsDoNotHoldEveryWorker) {
  Start();
  // An open websocket keeps its worker for as long as it is open.
  WebSocketClient socket(_port);
  ASSERT_TRUE(socket.IsConnected()) << socket.Error();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<RawConnection>(_port));
  auto trickling = std::make_unique<RawConnection>(_port);
  std::atomic<bool> closed{false};
  // A header that never ends, a byte at a time.
  ASSERT_TRUE(trickling->Send("GET /tlminfo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  std::thread trickler([&] {
    for (int i = 0; !closed && i < 200; ++i) {
      if (!trickling->Send("a")) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  // Every worker is taken now; the next client is answered once the idle
  // and trickling ones are let go, long before it would give up.
  std::this_thread::sleep_for(300ms);
  const HttpReply reply = RawHttpExchange(_port, "GET /tlminfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 15s);
  EXPECT_EQ(reply.status, 200) << reply.head;
  for (auto& connection : idle) EXPECT_TRUE(connection->WaitForClose(10s));
  closed = trickling->WaitForClose(10s);
  EXPECT_TRUE(closed);
  trickler.join();

  // A body that trickles in without a declared length is turned away at
  // once instead of being drained after the reply.
  RawConnection chunked(_port);
  ASSERT_TRUE(chunked.Send("POST /consolevarset HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::atomic<bool> chunkedClosed{false};
  std::thread chunker([&] {
    for (int i = 0; !chunkedClosed && i < 200; ++i) {
      if (!chunked.Send("1\r\na\r\n")) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  chunkedClosed = chunked.WaitForClose(10s);
  EXPECT_TRUE(chunkedClosed);
  chunkedClosed = true;
  chunker.join();

  socket.SendText("{\"keepalive\": true}");
  std::string text;
  EXPECT_TRUE(socket.Receive(text)) << "the websocket stayed open";
  ExpectAliveThenStop();
}

TEST_P(HostileClientTest, OutsideTextIsEscapedInRepliesAndInTheLog) {
  Start();
  const std::string script = "<script>alert(1)</script>";
  if (GetParam().ownerTicks) {
    // The console's argument check echoes the argument it refused.
    const HttpReply echo = HttpRequest(_port, "POST", "/consolefunccall", "func=PlayAnimation&args=anim " + script);
    EXPECT_NE(echo.body.find("is not a valid number: '&lt;script&gt;alert(1)&lt;/script&gt;'"), std::string::npos)
        << echo.body;
    EXPECT_EQ(echo.body.find("<script>"), std::string::npos) << echo.body;
    // A function's own markup stays.
    EXPECT_NE(HttpGet(_port, "/consolefunccall?func=ShowCurrentAnimation").body.find("<html>"), std::string::npos);
    HttpRequest(_port, "POST", "/consolefunccall", "func=Missing\nqnr-anim ERROR forged line&args=\x1b[2J");
    HttpRequest(_port, "POST", "/consolefunccall", "func=PlayAnimation&args=x \"\nqnr-anim ERROR forged too\"");
  }
  // The server itself turns control characters in a request line or a
  // header away before any route sees them.
  EXPECT_EQ(RawHttpExchange(_port, "GET /systemctl?proc=unit\x1b[2J&reboot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status,
            400);
  EXPECT_EQ(RawHttpExchange(_port, WebSocketHandshake(Own(), "Origin: http://evil.example\x1b[31m\t\x7f\r\n")).status,
            400);
  ExpectAliveThenStop();
  const std::string output = _server->Output();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_EQ(output.find("\nqnr-anim ERROR forged"), std::string::npos) << output;

  if (GetParam().ownerTicks) EXPECT_NE(output.find("Missing\\nqnr-anim ERROR forged line"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Programs, HostileClientTest, ::testing::Values(kWebServer, kAnim),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

// A page of another site (another port of this host) that posts the
// console's own form through a real browser: refused, while the same page
// served by the console itself sets the variable.
TEST(CrossSiteBrowserTest, AForeignPageCannotPostToTheConsole) {
  if (ChromiumPath().empty()) GTEST_SKIP() << "chromium is not installed";
  ScopedSysRoot root;
  const int port = FreeLoopbackPort();
  const std::string console = "http://127.0.0.1:" + std::to_string(port);
  // text/plain sends the name, "=" and the value: the name carries the pair.
  const std::string page = "<html><body><form method=\"post\" enctype=\"text/plain\" action=\"" + console +
                           "/consolevarset\"><input name=\"key=" + kVariable +
                           "&value=PLACEHOLDER&rest\" value=\"\"></form>"
                           "<script>document.forms[0].submit();</script></body></html>";
  const auto withValue = [&page](const char* value) {
    std::string text = page;
    text.replace(text.find("PLACEHOLDER"), 11, value);
    return text;
  };
  root.WriteFile("/res/webserver/own.html", withValue("47"));
  root.WriteFile("/res/webserver/consolevarsui.html", "<html></html>");
  root.WriteFile("/res/webserver/webServerConfig_anim.json", "{\"port\": \"" + std::to_string(port) + "\"}");
  root.WriteFile("/foreign/foreign.html", withValue("66"));
  root.WriteFile("/platform.json", "{\"DataPlatformPersistentPath\": \"" + root.Root() + "/persistent\", " +
                                       "\"DataPlatformCachePath\": \"" + root.Root() + "/cache\", " +
                                       "\"DataPlatformResourcesPath\": \"" + root.Root() + "/res\"}");
  ServerProcess anim(QNR_ANIM_BINARY, "QNR_ANIM_CONFIG", root.Path("/platform.json"), root.Path("/output.txt"));
  ASSERT_TRUE(anim.WaitUntilServing(port)) << anim.Output();

  // The foreign site: a plain file server of its own.
  const std::string foreignRoot = root.Path("/foreign");
  const char* options[] = {"document_root", foreignRoot.c_str(), "listening_ports", "127.0.0.1:0", nullptr};
  struct mg_callbacks callbacks = {};
  struct mg_context* foreign = mg_start(&callbacks, nullptr, options);
  ASSERT_NE(foreign, nullptr);
  struct mg_server_port foreignPort = {};
  ASSERT_EQ(mg_get_server_ports(foreign, 1, &foreignPort), 1);

  const std::string value = console + "/consolevarget?key=" + kVariable;
  struct Case {
    const char* what;
    std::string url;
    const char* shown;  // what the browser shows once the form went
    const char* value;  // the variable afterwards
  } cases[] = {
      {"a foreign page", "http://127.0.0.1:" + std::to_string(foreignPort.port) + "/foreign.html", "Error 403", "20"},
      {"the console's own page", console + "/own.html", "47", "47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = root.Root() + "/browser-" + std::to_string(&c - cases);
    mkdir(home.c_str(), 0700);
    Chromium browser(home, {"--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1", c.url});
    std::string browserPath;
    const int devToolsPort = browser.WaitForDevTools(browserPath);
    ASSERT_NE(devToolsPort, 0) << browser.ErrorOutput();
    DevToolsPage tab(devToolsPort, browserPath);
    ASSERT_TRUE(tab.IsAttached()) << tab.Error();
    EXPECT_TRUE(tab.WaitUntil("location.href.indexOf('/consolevarset') >= 0 && document.readyState === 'complete' && "
                              "document.body.innerText.indexOf('" + std::string(c.shown) + "') >= 0",
                              30s))
        << tab.Evaluate("location.href + ' ' + document.body.innerText").asString();
    EXPECT_EQ(HttpGet(port, "/consolevarget?key=" + std::string(kVariable)).body, std::string(c.value) + "<br>\n");
  }
  mg_stop(foreign);
  EXPECT_EQ(anim.TerminateAndWait(), 0) << anim.Output();
  EXPECT_EQ(CountOf(anim.Output(), "WebService.Refused.ForeignSite"), 1u) << anim.Output();
}

}  // namespace
}  // namespace Testing
}  // namespace Drel
