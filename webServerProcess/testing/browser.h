// Headless Chromium for the tests: one browser process with a fresh profile
// in a folder of the test's, and a DevTools session on its page.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

namespace Drel {
namespace Testing {

class WebSocketClient;

// The installed browser, or empty when there is none.
std::string ChromiumPath();

class Chromium {
 public:
  // home holds the profile and the browser's standard error; arguments come
  // after the headless and quiet flags, the last one usually a URL.
  Chromium(const std::string& home, std::vector<std::string> arguments);
  ~Chromium();

  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  bool WaitForExit(std::chrono::seconds limit);
  // The DevTools port and browser path the browser reports on standard
  // error (run with --remote-debugging-port=0); port 0 when it reports none.
  int WaitForDevTools(std::string& path);
  std::string ErrorOutput() const;

 private:
  std::string _errPath;
  pid_t _pid = -1;
  bool _exited = false;
};

// Talks to the browser's one page over the DevTools websocket the browser
// reported, through a session attached to the page.
class DevToolsPage {
 public:
  DevToolsPage(int port, const std::string& browserPath);
  ~DevToolsPage();

  bool IsAttached() const { return !_sessionId.empty(); }
  std::string Error() const;

  // The value of a JavaScript expression in the page.
  Json::Value Evaluate(const std::string& expression);
  // Waits until the expression is true in the page.
  bool WaitUntil(const std::string& expression, std::chrono::seconds limit);

 private:
  Json::Value Call(const std::string& method, const Json::Value& params);

  std::unique_ptr<WebSocketClient> _socket;
  std::string _sessionId;
  int _lastId = 0;
};

}  // namespace Testing
}  // namespace Drel
