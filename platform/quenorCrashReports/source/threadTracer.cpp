#include "threadTracer.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "signalSafe.h"

namespace Drel {
namespace CrashReports {

namespace {
long Ptrace(long request, pid_t tid, long data) {
  return syscall(SYS_ptrace, request, tid, 0L, data);
}
}  // namespace

bool ThreadTracer::Stop(pid_t tid) {
  // Seized rather than attached: no SIGSTOP is sent that could stop the
  // whole process, or stay pending after the helper has gone.
  if (Ptrace(PTRACE_SEIZE, tid, 0) != 0) {
    if (_firstError == 0) _firstError = errno;
    return false;
  }
  if (Ptrace(PTRACE_INTERRUPT, tid, 0) != 0) {
    Ptrace(PTRACE_DETACH, tid, 0);
    return false;
  }
  int status = 0;
  for (;;) {
    const long waited = syscall(SYS_wait4, tid, &status, __WALL, nullptr);
    if (waited == tid) break;
    if (waited < 0 && errno == EINTR) continue;
    return false;
  }
  if (!WIFSTOPPED(status)) return false;  // ended meanwhile
  // A stop for a signal on its way in (rather than our interrupt) holds
  // that signal back until the detach hands it on.
  const bool interrupted = (status >> 16) == PTRACE_EVENT_STOP;
  _threads[_count++] = {tid, interrupted ? 0 : WSTOPSIG(status)};
  return true;
}

size_t ThreadTracer::StopAll(const char* taskFolder, pid_t skipTid) {
  _count = 0;
  _tried = 0;
  _firstError = 0;
  const size_t listed = SignalSafe::ListThreads(taskFolder, _listed, kMaxThreads);
  for (size_t i = 0; i < listed; ++i) {
    if (_listed[i] == skipTid) continue;
    ++_tried;
    Stop(_listed[i]);
  }
  return _count;
}

void ThreadTracer::ResumeAll() {
  for (size_t i = 0; i < _count; ++i) Ptrace(PTRACE_DETACH, _threads[i].tid, _threads[i].pendingSignal);
  _count = 0;
}

}  // namespace CrashReports
}  // namespace Drel
