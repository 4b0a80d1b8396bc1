#include "webServerProcess/testing/serverProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "webServerProcess/testing/httpClient.h"

namespace Drel {
namespace Testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ServerProcess::ServerProcess(const std::string& binary, const char* configVariable, const std::string& configPath,
                             const std::string& outputPath)
    : _outputPath(outputPath) {
  _pid = fork();
  if (_pid == 0) {
    const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    if (configPath.empty()) {
      unsetenv(configVariable);
    } else {
      setenv(configVariable, configPath.c_str(), 1);
    }
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

ServerProcess::~ServerProcess() {
  if (_pid > 0 && !_reaped) {
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
  }
}

std::string ServerProcess::Output() const { return ReadFileText(_outputPath); }

bool ServerProcess::IsRunning() {
  if (!_reaped && waitpid(_pid, &_status, WNOHANG) == _pid) _reaped = true;
  return !_reaped;
}

int ServerProcess::WaitForExit(std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until && IsRunning()) std::this_thread::sleep_for(20ms);
  if (!_reaped) return -1;
  return WIFEXITED(_status) ? WEXITSTATUS(_status) : -1;
}

int ServerProcess::TerminateAndWait() {
  if (!_reaped) kill(_pid, SIGTERM);
  return WaitForExit();
}

bool ServerProcess::WaitUntilServing(int port, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until && IsRunning()) {
    if (HttpGet(port, "/tlminfo").received) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace Testing
}  // namespace Drel
