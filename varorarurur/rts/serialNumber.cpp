/*
 * Runs the factory-record reader as a child process with its standard output on a pipe and gathers
 * the first line it prints. The parent polls the pipe until a line end, the byte limit, the time
 * limit or the end of the output. After a successful fork, the ways out of that loop lead through
 * the same close, kill and wait, so no child is left behind.
 */
#include "varorarurur/rts/serialNumber.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"

namespace Drel {
namespace Varorarurur {

namespace {

constexpr size_t kMaxBytes = 31;
constexpr auto kTimeLimit = std::chrono::seconds(2);

}  // namespace

std::string ReadSerialNumber() {
  const std::string program = Util::SystemPath("/usr/bin/emrdump");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("e"), nullptr};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    // The copy made by dup2 has no close-on-exec flag, so it survives execv while both original
    // pipe ends close.
    dup2(fds[1], STDOUT_FILENO);
    execv(program.c_str(), argv);
    _exit(127);
  }
  // While the parent held this write end, read would not report the end of the output.
  close(fds[1]);

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  bool ended = false;
  while (text.size() < kMaxBytes && !ended) {
    // Computed anew in each round, so interrupted polls and partial reads do not stretch the
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fds[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[kMaxBytes];
    const ssize_t count = read(fds[0], buffer, kMaxBytes - text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ended = true;
      break;
    }
    for (ssize_t i = 0; i < count && !ended; ++i) {
      if (buffer[i] == '\n') {
        text.push_back('\n');  // fgets keeps the line end
        ended = true;
      } else {
        text.push_back(buffer[i]);
      }
    }
  }
  close(fds[0]);
  kill(pid, SIGKILL);  // whether it is still running or not: it has said what counts
  WaitForExitStatus(pid);
  return text;
}

}  // namespace Varorarurur
}  // namespace Drel
