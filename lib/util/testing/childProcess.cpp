/*
 * Forks and execs a program, then answers questions about it from one cached exit status. Once
 * Wait or WaitForever has reaped the child, _status is set and later calls stop using the pid,
 * which the system may by then have given to another process. The destructor reads the same field
 * to decide whether a kill and a reap are still due.
 */
#include "drel/testing/childProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Drel {
namespace Testing {

namespace {

int StatusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

void Redirect(const std::string& path, int stream) {
  if (path.empty()) return;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) dup2(fd, stream);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& outPath, const std::string& errPath) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  _pid = fork();
  if (_pid == 0) {
    Redirect(outPath, 1);
    Redirect(errPath, 2);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stream flushing inherited
    // from the parent.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (_pid > 0 && !_status) {
    kill(_pid, SIGKILL);
    WaitForever();
  }
}

// After a failed fork _pid is -1, which kill would take as every process it may signal, so the pid
// is tested first.
bool ChildProcess::Signal(int signal) { return _pid > 0 && !_status && kill(_pid, signal) == 0; }

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (_status || _pid <= 0) return _status;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int waitStatus = 0;
    const pid_t done = waitpid(_pid, &waitStatus, WNOHANG);
    if (done == _pid) {
      _status = StatusOf(waitStatus);
      return _status;
    }
    if (done < 0 && errno != EINTR) {
      _status = -1;
      return _status;
    }
    // Checked after waitpid, so a time-out of zero still polls the child once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildProcess::WaitForever() {
  if (_status || _pid <= 0) return _status.value_or(-1);
  int waitStatus = 0;
  while (waitpid(_pid, &waitStatus, 0) < 0) {
    if (errno != EINTR) {
      _status = -1;
      return -1;
    }
  }
  _status = StatusOf(waitStatus);
  return *_status;
}

}  // namespace Testing
}  // namespace Drel
