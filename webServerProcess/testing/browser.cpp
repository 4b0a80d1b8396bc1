/*
 * Runs a headless browser as a child process and drives its page through DevTools. Chromium forks
 * and executes the browser with its standard error sent to a file, and WaitForDevTools polls that
 * file for the port and path. DevToolsPage connects there, finds a page and attaches a session to
 * it. From then on Evaluate and WaitUntil go through Call, which sends one command and blocks
 * until its reply arrives.
 */
#include "webServerProcess/testing/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "drel/testing/waitFor.h"
#include "webServerProcess/testing/webSocketClient.h"

namespace Drel {
namespace Testing {

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as empty, so polling may begin before the child has created
// it.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string ChromiumPath() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return std::string();
}

Chromium::Chromium(const std::string& home, std::vector<std::string> arguments) : _errPath(home + "/chromium.err") {
  // Quiet: no network of its own, no updates, nothing but the test's pages.
  std::vector<std::string> args = {ChromiumPath(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync", "--disable-extensions",
                                   "--hide-scrollbars", "--force-device-scale-factor=1",
                                   "--font-render-hinting=none", "--user-data-dir=" + home + "/profile"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  _pid = fork();
  if (_pid == 0) {
    // The descriptors close on exec, but their dup2 copies on 1 and 2 do not, so the browser
    // inherits just those copies. Truncating removes the port that an earlier run reported.
    const int err = open(_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    dup2(err, 2);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    // Makes the child the leader of its own process group, so that the destructor can also kill
    // the helper processes the browser starts.
    setpgid(0, 0);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
}

Chromium::~Chromium() {
  // Once WaitForExit has reaped the child, its number may belong to another process, so nothing is
  // signalled. Otherwise the second kill covers a child that has not yet formed its group, and
  // waitpid leaves no zombie.
  if (_pid > 0 && !_exited) {
    kill(-_pid, SIGKILL);
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
  }
}

bool Chromium::WaitForExit(std::chrono::seconds limit) {
  return WaitFor([this] {
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) == _pid) _exited = true;
    return _exited;
  }, limit);
}

int Chromium::WaitForDevTools(std::string& path) {
  const std::regex listening("DevTools listening on ws://127\\.0\\.0\\.1:([0-9]+)(/devtools/browser/[^\\s]+)");
  int port = 0;
  WaitFor([&] {
    std::smatch match;
    const std::string err = ReadAll(_errPath);
    if (std::regex_search(err, match, listening)) {
      port = std::stoi(match[1]);
      path = match[2];
    }
    return port != 0;
  }, 20s);
  return port;
}

std::string Chromium::ErrorOutput() const { return ReadAll(_errPath); }

DevToolsPage::DevToolsPage(int port, const std::string& browserPath)
    : _socket(std::make_unique<WebSocketClient>(port, nullptr, browserPath)) {
  if (!_socket->IsConnected()) return;
  std::string targetId;
  WaitFor([&] {
    // No session exists yet, so these calls address the browser itself. The page may take a while
    // to be listed; if several are, the last one is used.
    const Json::Value targets = Call("Target.getTargets", Json::Value(Json::objectValue));
    for (const Json::Value& target : targets["targetInfos"]) {
      if (target["type"].asString() == "page") targetId = target["targetId"].asString();
    }
    return !targetId.empty();
  }, 10s);
  Json::Value attach;
  attach["targetId"] = targetId;
  // Flat mode carries the session's traffic over this same socket, told apart by the sessionId
  // that Call adds. A failed attach leaves _sessionId empty, and IsAttached then returns false.
  attach["flatten"] = true;
  _sessionId = Call("Target.attachToTarget", attach)["sessionId"].asString();
}

DevToolsPage::~DevToolsPage() = default;

std::string DevToolsPage::Error() const { return _socket->IsConnected() ? "not attached" : _socket->Error(); }

Json::Value DevToolsPage::Evaluate(const std::string& expression) {
  Json::Value params;
  params["expression"] = expression;
  // Objects come back as JSON instead of as remote handles. For "1+1" the reply's value is 2; an
  // expression without a value gives null.
  params["returnByValue"] = true;
  return Call("Runtime.evaluate", params)["result"]["value"];
}

bool DevToolsPage::WaitUntil(const std::string& expression, std::chrono::seconds limit) {
  // Null counts as false, so a failed call is simply retried. The expression should give a boolean
  // or a number, as jsoncpp throws when a string or object is converted to bool.
  return WaitFor([&] { return Evaluate(expression).asBool(); }, limit);
}

Json::Value DevToolsPage::Call(const std::string& method, const Json::Value& params) {
  Json::Value command;
  command["id"] = ++_lastId;
  command["method"] = method;
  command["params"] = params;
  if (!_sessionId.empty()) command["sessionId"] = _sessionId;
  _socket->SendText(Json::FastWriter().write(command));
  std::string text;
  // Events carry no id and read as 0, which never matches because ids start at 1. If call 7 times
  // out, call 8 skips the late reply to 7. Each message received starts a new 10 seconds, so a
  // stream of events can prolong the wait.
  while (_socket->Receive(text, 10s)) {
    Json::Value reply;
    if (Json::Reader().parse(text, reply) && reply["id"].asInt() == _lastId) return reply["result"];
  }
  return Json::Value();
}

}  // namespace Testing
}  // namespace Drel
