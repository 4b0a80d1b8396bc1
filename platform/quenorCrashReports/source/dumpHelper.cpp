#include "dumpHelper.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "signalSafe.h"
#include "threadTracer.h"

namespace Drel {
namespace CrashReports {

namespace {
using namespace SignalSafe;

constexpr int kHelperTimeoutMs = 10000;
constexpr int kHelperFatalSignals[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGQUIT, SIGPIPE};

// The answer through the result pipe: the outcome, then the error number.
constexpr size_t kAnswerSize = 1 + sizeof(int);

ThreadTracer gTracer;
char gTaskFolder[4200];

// The helper may read the crashed process's memory: the kernel asks the same
// leave of that as of tracing, and a process with one thread has nothing
// else to stop that would show a refusal.
bool MayReadMemory(pid_t pid, const void* mappedThere, int& error) {
  char probe = 0;
  return ReadProcessMemory(pid, reinterpret_cast<uint64_t>(mappedThere), &probe, 1, &error) == 1;
}

HelperReport DumpFromHelper(int fd, const CrashContext& crash) {
  MinidumpWriter::ProcessPath(crash.pid, "task", gTaskFolder, sizeof(gTaskFolder));
  gTracer.StopAll(gTaskFolder, crash.tid);
  HelperReport report;
  int error = 0;
  if (gTracer.Tried() > 0 && gTracer.Count() == 0 && gTracer.FirstError() != 0) {
    report = {HelperOutcome::kTracingRefused, gTracer.FirstError()};
  } else if (!MayReadMemory(crash.pid, &crash, error)) {
    report = {HelperOutcome::kTracingRefused, error};
  } else if (MinidumpWriter::Write(fd, crash, &gTracer)) {
    report = {HelperOutcome::kWritten, 0};
  } else {
    report = {HelperOutcome::kWriteFailed, 0};
  }
  gTracer.ResumeAll();
  return report;
}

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
  const HelperReport report = DumpFromHelper(fd, crash);
  char answer[kAnswerSize];
  answer[0] = static_cast<char>(report.outcome);
  memcpy(answer + 1, &report.error, sizeof(int));
  WriteAll(resultFd, answer, sizeof(answer));
  syscall(SYS_exit_group, report.outcome == HelperOutcome::kWritten ? 0 : 1);
  __builtin_unreachable();
}

HelperReport AwaitAnswer(int resultFd) {
  if (!WaitReadable(resultFd, kHelperTimeoutMs)) return {HelperOutcome::kTimedOut, 0};
  char answer[kAnswerSize];
  size_t got = 0;
  while (got < sizeof(answer)) {
    const ssize_t n = Read(resultFd, answer + got, sizeof(answer) - got);
    if (n <= 0) return {HelperOutcome::kNoAnswer, 0};
    got += static_cast<size_t>(n);
  }
  HelperReport report;
  report.outcome = static_cast<HelperOutcome>(answer[0]);
  memcpy(&report.error, answer + 1, sizeof(int));
  return report;
}
}  // namespace

const char* HelperOutcomeText(HelperOutcome outcome) {
  switch (outcome) {
    case HelperOutcome::kWritten: return "";
    case HelperOutcome::kNoFile: return "no dump file";
    case HelperOutcome::kNotStarted: return "the helper process could not be started";
    case HelperOutcome::kTracingRefused: return "the kernel refused the helper leave to trace this process";
    case HelperOutcome::kWriteFailed: return "the helper could not write the dump";
    case HelperOutcome::kTimedOut: return "the helper did not finish in time";
    case HelperOutcome::kNoAnswer: return "the helper ended without an answer";
  }
  return "the helper gave an unknown answer";
}

HelperReport WriteDumpFromHelper(int fd, const CrashContext& crash) {
  // The raw system calls below set errno; the interrupted code keeps its own.
  struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
  } keeper;
  if (fd < 0) return {HelperOutcome::kNoFile, 0};
  int goPipe[2], resultPipe[2];
  if (!Pipe(goPipe)) return {HelperOutcome::kNotStarted, 0};
  if (!Pipe(resultPipe)) {
    Close(goPipe[0]);
    Close(goPipe[1]);
    return {HelperOutcome::kNotStarted, 0};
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
  const int cloneError = child < 0 ? errno : 0;
  Close(goPipe[0]);
  Close(resultPipe[1]);
  HelperReport report = {HelperOutcome::kNotStarted, cloneError};
  if (child > 0) {
    // Where only ancestors may trace a process, the helper needs leave to
    // trace its parent. Fails harmlessly where no such rule is in force.
    syscall(SYS_prctl, PR_SET_PTRACER, child, 0, 0, 0);
    WriteAll(goPipe[1], "g", 1);
    // The answer comes through a pipe, not the exit status: a SIGCHLD
    // handler of the program may reap the helper first.
    report = AwaitAnswer(resultPipe[0]);
    if (report.outcome != HelperOutcome::kWritten) syscall(SYS_kill, child, SIGKILL);
    int status = 0;
    syscall(SYS_wait4, child, &status, __WALL, nullptr);
    syscall(SYS_prctl, PR_SET_PTRACER, 0, 0, 0, 0);
  }
  Close(goPipe[1]);
  Close(resultPipe[0]);
  return report;
}

}  // namespace CrashReports
}  // namespace Drel
