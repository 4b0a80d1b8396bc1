#include "dumpHelper.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "signalSafe.h"
#include "threadTracer.h"

namespace Drel {
namespace CrashReports {

namespace {
using namespace SignalSafe;

constexpr int kHelperTimeoutMs = 10000;
constexpr char kSucceeded = 'y';
constexpr int kHelperFatalSignals[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGQUIT, SIGPIPE};

ThreadTracer gTracer;
char gTaskFolder[4200];

[[noreturn]] void RunHelper(int fd, const CrashContext& crash, int goFd, int resultFd) {
  // The handlers came along from the crashed process; one of them running
  // here would wait for the dump this very helper is writing.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal : kHelperFatalSignals) sigaction(signal, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Tracing may start once the parent has allowed it (or has gone).
  char go = 0;
  Read(goFd, &go, 1);
  MinidumpWriter::ProcessPath(crash.pid, "task", gTaskFolder, sizeof(gTaskFolder));
  gTracer.StopAll(gTaskFolder, crash.tid);
  const bool written = MinidumpWriter::Write(fd, crash, &gTracer);
  gTracer.ResumeAll();
  if (written) WriteAll(resultFd, &kSucceeded, 1);
  syscall(SYS_exit_group, written ? 0 : 1);
  __builtin_unreachable();
}
}  // namespace

bool WriteDumpFromHelper(int fd, const CrashContext& crash) {
  if (fd < 0) return false;
  int goPipe[2], resultPipe[2];
  if (!Pipe(goPipe)) return false;
  if (!Pipe(resultPipe)) {
    Close(goPipe[0]);
    Close(goPipe[1]);
    return false;
  }
  // A copy of this process (fork without the fork handlers of libc and of
  // the program, which are not safe here), running on a copy of this stack.
  // Untraced: a debugger that traces this process must not catch the helper.
  const long child = syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0);
  if (child == 0) {
    Close(goPipe[1]);
    Close(resultPipe[0]);
    RunHelper(fd, crash, goPipe[0], resultPipe[1]);
  }
  Close(goPipe[0]);
  Close(resultPipe[1]);
  bool succeeded = false;
  if (child > 0) {
    // Where only ancestors may trace a process, the helper needs leave to
    // trace its parent. Fails harmlessly where no such rule is in force.
    syscall(SYS_prctl, PR_SET_PTRACER, child, 0, 0, 0);
    WriteAll(goPipe[1], "g", 1);
    // The answer comes through a pipe, not the exit status: a SIGCHLD
    // handler of the program may reap the helper first.
    char answer = 0;
    succeeded = WaitReadable(resultPipe[0], kHelperTimeoutMs) && Read(resultPipe[0], &answer, 1) == 1 &&
                answer == kSucceeded;
    if (!succeeded) syscall(SYS_kill, child, SIGKILL);
    int status = 0;
    syscall(SYS_wait4, child, &status, __WALL, nullptr);
    syscall(SYS_prctl, PR_SET_PTRACER, 0, 0, 0, 0);
  }
  Close(goPipe[1]);
  Close(resultPipe[0]);
  return succeeded;
}

}  // namespace CrashReports
}  // namespace Drel
