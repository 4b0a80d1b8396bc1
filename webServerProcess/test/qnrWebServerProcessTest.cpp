// The real qnr-webserver binary: serving without an owner, an orderly exit
// on SIGTERM, and exit status 1 without its configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "drel/testing/captureLogger.h"
#include "webServerProcess/testing/httpClient.h"
#include "webServerProcess/testing/serverProcess.h"
#include "webServerProcess/testing/webSocketClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// qnr-webserver as a child, its standard output and error in one file.
class WebServerProcess : public Drel::Testing::ServerProcess {
 public:
  // configPath empty: QNR_WEB_SERVER_CONFIG is left unset.
  WebServerProcess(const std::string& configPath, const std::string& outputPath)
      : ServerProcess(QNR_WEBSERVER_BINARY, "QNR_WEB_SERVER_CONFIG", configPath, outputPath) {}
};

// Each test works in its own root, which holds the configuration, the resources and the child's
// output. The server is a local of the test body, so it is destroyed before _root.
class QnrWebServerTest : public ::testing::Test {
 protected:
  // Returns the path to hand to the server. Without resources the JSON lacks
  // DataPlatformResourcesPath, which the server must answer with exit status 1; the closing brace
  // comes last so that this entry can be left out.
  std::string WritePlatformConfig(bool withResources) {
    std::string text = "{\"DataPlatformPersistentPath\": \"" + _root.Root() + "/persistent\", " +
                       "\"DataPlatformCachePath\": \"" + _root.Root() + "/cache\"";
    if (withResources) text += ", \"DataPlatformResourcesPath\": \"" + _root.Root() + "/resources\"";
    text += "}";
    _root.WriteFile("/platform.json", text);
    return _root.Path("/platform.json");
  }
  std::string Output() const { return _root.Path("/output.txt"); }

  Drel::Testing::ScopedSysRoot _root;
};

TEST_F(QnrWebServerTest, ServesWithoutAnOwnerAndExitsZeroOnSigterm) {
  // The port is picked before the server starts because it has to be written into its
  // configuration.
  const int port = Drel::Testing::FreeLoopbackPort();
  _root.WriteFile("/resources/webserver/webServerConfig_standalone.json",
                  "{\"port\": \"" + std::to_string(port) + "\", \"title0\": \"qnr-webserver\"}");
  _root.WriteFile("/resources/webserver/index.html", "<html>index</html>");
  // Finding this text in the reply shows that the route reads the test's root and not the
  // machine's own /proc.
  _root.WriteFile("/proc/version", "Linux version 6.1\n");
  WebServerProcess server(WritePlatformConfig(true), Output());

  Drel::Testing::HttpReply reply;
  const auto until = Clock::now() + 20s;
  // Requests fail until the child listens, so they are repeated until one is answered or 20
  // seconds have passed.
  while (Clock::now() < until && !reply.received) {
    reply = Drel::Testing::HttpGet(port, "/getmainrobotinfo");
    if (!reply.received) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(reply.received) << server.Output();
  EXPECT_NE(reply.body.find("Linux version 6.1\n"), std::string::npos);
  EXPECT_EQ(Drel::Testing::HttpGet(port, "/index.html").body, "<html>index</html>");
  // The reply opens with title0 on a line of its own: 13 characters and the newline make 14.
  EXPECT_EQ(Drel::Testing::HttpGet(port, "/getinitialconfig").body.substr(0, 14), "qnr-webserver\n");

  // Nothing ticks the service: the owner's routes answer at once.
  const auto start = Clock::now();
  EXPECT_EQ(Drel::Testing::HttpGet(port, "/consolevars").body, "Timed out after 10 seconds\n");
  EXPECT_EQ(Drel::Testing::HttpGet(port, "/consolevarget?key=x").body, "Timed out after 10 seconds\n");
  // The replies speak of 10 seconds, yet both together must take less than 5, so a real wait in
  // either one fails here.
  EXPECT_LT(Clock::now() - start, 5s);

  // Keep-alive needs no owner.
  Drel::Testing::WebSocketClient socket(port);
  ASSERT_TRUE(socket.IsConnected()) << socket.Error();
  // Only one message is read back, and it must be the keepalive answer: a reply to this
  // subscription arriving first would fail the test.
  socket.SendText("{\"type\": \"subscribe\", \"module\": \"animations\"}");
  socket.SendText("{\"keepalive\": true}");
  std::string text;
  ASSERT_TRUE(socket.Receive(text));
  EXPECT_NE(text.find("\"keepalive\" : true"), std::string::npos) << text;

  EXPECT_EQ(server.TerminateAndWait(), 0) << server.Output();
  // Read after the exit, so that the lines logged during shutdown are in it; signal 15 is SIGTERM.
  const std::string output = server.Output();
  EXPECT_NE(output.find("config_file: " + _root.Path("/platform.json")), std::string::npos);
  EXPECT_NE(output.find("Shutdown on signal 15"), std::string::npos) << output;
  EXPECT_NE(output.find("Shutting down webserver"), std::string::npos) << output;
}

// The server listens before its routes are set. On a busy machine a request
// can come in between: it waits for its route instead of getting "not found".
TEST_F(QnrWebServerTest, ARequestThatComesInAsTheServerStartsWaitsForItsRoute) {
  const int port = Drel::Testing::FreeLoopbackPort();
  _root.WriteFile("/resources/webserver/webServerConfig_standalone.json",
                  "{\"port\": \"" + std::to_string(port) + "\"}");
  _root.WriteFile("/proc/version", "Linux version 6.1\n");
  // The child inherits the environment as it is when it starts, so the variable is set just before
  // the constructor and removed right after, which keeps it away from later children.
  setenv("LD_PRELOAD", QUENOR_WEB_SLOW_ROUTE_SETUP, 1);
  WebServerProcess server(WritePlatformConfig(true), Output());
  unsetenv("LD_PRELOAD");

  Drel::Testing::HttpReply reply;
  const auto until = Clock::now() + 20s;
  // Polls every 2 ms, not 50, to get a request in while the routes are still missing. Any reply
  // ends the loop, even an error status, so an early "not found" is caught by the status check
  // below. A server that has exited ends it too.
  while (Clock::now() < until && !reply.received && server.IsRunning()) {
    reply = Drel::Testing::HttpGet(port, "/getmainrobotinfo");
    if (!reply.received) std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(reply.received) << server.Output();
  EXPECT_EQ(reply.status, 200) << reply.head << reply.body;
  EXPECT_NE(reply.body.find("Linux version 6.1\n"), std::string::npos) << reply.body;
  EXPECT_EQ(server.TerminateAndWait(), 0) << server.Output();
}

TEST_F(QnrWebServerTest, ExitsOneWithoutItsConfiguration) {
  struct Case {
    const char* name;
    // False passes an empty path, which leaves QNR_WEB_SERVER_CONFIG unset; withResources then has
    // no effect.
    bool setConfig;
    bool withResources;
    const char* expected;
  } cases[] = {
      {"no platform configuration", false, false,
       "quenorWebServerMain.createPlatform.DataPlatformResourcesPathUndefined"},
      {"no resources folder", true, false, "quenorWebServerMain.createPlatform.DataPlatformResourcesPathUndefined"},
      {"no web-server configuration in the resources", true, true, "quenorWebServerMain.WebServerConfigNotFound"},
  };
  // The first two cases both leave the resources path undefined and so share an event. The third
  // defines it, but this test writes no webServerConfig_standalone.json there, so the start fails
  // one step later.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebServerProcess server(c.setConfig ? WritePlatformConfig(c.withResources) : std::string(), Output());
    // No signal is sent: the server has to give up by itself.
    EXPECT_EQ(server.WaitForExit(), 1) << server.Output();
    const std::string output = server.Output();
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    EXPECT_NE(output.find("Web server config file webserver/webServerConfig_standalone.json not found or failed to parse"),
              std::string::npos)
        << output;
  }
  // Here the file exists but cannot be parsed, which is reported as an event of its own and not as
  // an undefined path.
  _root.WriteFile("/bad.json", "{ not json");
  WebServerProcess server(_root.Path("/bad.json"), Output());
  EXPECT_EQ(server.WaitForExit(), 1);
  EXPECT_NE(server.Output().find("quenorWebServerMain.createPlatform.JsonConfigParseError"), std::string::npos);
}

}  // namespace
