#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Drel {

// Runs a program with the given argument list (args[0] is the program) and
// waits for it; no shell is involved, so every argument reaches the program
// unchanged. A program name without "/" is looked up in the system's binary
// folders. Returns the exit status; 128 + n when signal n ended it; 127 when
// the program cannot be started; -1 when no process could be made.
int ForkAndExec(const std::vector<std::string>& args);

// Starts the program as ForkAndExec does without waiting for it: the child's
// pid (a program that cannot be started exits with 127), or -1 when no
// process could be made.
pid_t StartProgram(const std::vector<std::string>& args);

// Waits for the child pid (retrying EINTR) and returns its exit status in the
// same terms as ForkAndExec; -1 when it cannot be waited for.
int WaitForExitStatus(pid_t pid);

}  // namespace Drel
