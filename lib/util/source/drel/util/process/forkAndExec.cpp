/*
 * Starts programs with fork and execv and turns their wait status into one integer. ForkAndExec
 * chains the other two functions; a caller of StartProgram passes the pid to WaitForExitStatus
 * itself, or the ended child stays a zombie.
 */
#include "drel/util/process/forkAndExec.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace Drel {

namespace {

std::string ResolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  static const char* const kFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin",
                                         "/bin"};
  for (const char* folder : kFolders) {
    const std::string candidate = std::string(folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // An empty result makes the child skip execv and exit with 127.
  return {};
}

}  // namespace

int ForkAndExec(const std::vector<std::string>& args) {
  if (args.empty()) return 127;
  const pid_t pid = StartProgram(args);
  return pid < 0 ? -1 : WaitForExitStatus(pid);
}

pid_t StartProgram(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? std::string() : ResolveProgram(args[0]);

  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!program.empty()) execv(program.c_str(), argv.data());
    // _exit skips exit handlers and stdio flushing, which would write out the parent's buffered
    // output a second time.
    _exit(127);
  }
  return pid;
}

int WaitForExitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace Drel
