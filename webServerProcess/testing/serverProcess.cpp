/*
 * Runs a server binary as a child process for a test and watches it from outside: the constructor
 * launches it, polling over HTTP tells when it serves, and SIGTERM ends it. Its output goes to
 * files, which are read back from disk at each request for them.
 */
#include "webServerProcess/testing/serverProcess.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "webServerProcess/testing/httpClient.h"

namespace Drel {
namespace Testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ServerProcess::ServerProcess(const std::string& binary, const char* configVariable, const std::string& configPath,
                             const std::string& outputPath)
    : _outputPath(outputPath) {
  // The child inherits the variable; the test's own value comes back after.
  const char* previous = getenv(configVariable);
  // Copied because the setenv or unsetenv below may invalidate the pointer from getenv. A variable
  // set to an empty string still counts as saved, so it comes back empty rather than unset.
  const std::optional<std::string> saved = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
  if (configPath.empty()) {
    unsetenv(configVariable);
  } else {
    setenv(configVariable, configPath.c_str(), 1);
  }
  _child = std::make_unique<ChildProcess>(binary, std::vector<std::string>(), outputPath, outputPath + ".err");
  if (saved) {
    setenv(configVariable, saved->c_str(), 1);
  } else {
    unsetenv(configVariable);
  }
}

std::string ServerProcess::Output() const { return ReadFileText(_outputPath) + ReadFileText(_outputPath + ".err"); }

int ServerProcess::TerminateAndWait() {
  _child->Signal(SIGTERM);
  return WaitForExit();
}

bool ServerProcess::WaitUntilServing(int port, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  // A child that ends early stops the wait before the limit.
  while (Clock::now() < until && IsRunning()) {
    if (HttpGet(port, "/tlminfo").received) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that can't be opened adds nothing, so the result is an empty string.
  text << in.rdbuf();
  return text.str();
}

}  // namespace Testing
}  // namespace Drel
