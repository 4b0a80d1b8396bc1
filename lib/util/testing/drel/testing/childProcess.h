// A program of the build run as a child process for a test: started at once,
// then signalled and waited for with a time-out. A child still running when
// the object goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Drel {
namespace Testing {

class ChildProcess {
 public:
  // argv[0] is the program; standard output and error go into the two files
  // (truncated; "" leaves the stream alone).
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& outPath,
               const std::string& errPath = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return _pid > 0; }
  pid_t Pid() const { return _pid; }
  // False when the child has already been reaped.
  bool Signal(int signal);
  // The exit status (-1 when a signal ended it), or none while it still runs
  // after the time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // The exit status once it ends, however long that takes.
  int WaitForever();

 private:
  pid_t _pid = -1;
  std::optional<int> _status;
};

}  // namespace Testing
}  // namespace Drel
