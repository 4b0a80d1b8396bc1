#include "threadTracer.h"

#include <fcntl.h>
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
// The directory entry as getdents64 returns it.
struct DirectoryEntry {
  uint64_t inode;
  int64_t offset;
  unsigned short recordLength;
  unsigned char type;
  char name[1];
};

long Ptrace(long request, pid_t tid, long data) {
  return syscall(SYS_ptrace, request, tid, 0L, data);
}

bool ParseTid(const char* name, pid_t& tid) {
  if (*name == '\0') return false;
  long value = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || value > 100000000) return false;
    value = value * 10 + (*name - '0');
  }
  tid = static_cast<pid_t>(value);
  return value > 0;
}

alignas(8) char gDirectoryBuffer[16384];
}  // namespace

bool ThreadTracer::Stop(pid_t tid) {
  // Seized rather than attached: no SIGSTOP is sent that could stop the
  // whole process, or stay pending after the helper has gone.
  if (Ptrace(PTRACE_SEIZE, tid, 0) != 0) return false;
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
  const int fd = SignalSafe::Open(taskFolder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return 0;
  for (;;) {
    const long length = syscall(SYS_getdents64, fd, gDirectoryBuffer, sizeof(gDirectoryBuffer));
    if (length <= 0) break;
    for (long at = 0; at < length;) {
      const DirectoryEntry* entry = reinterpret_cast<const DirectoryEntry*>(gDirectoryBuffer + at);
      at += entry->recordLength;
      pid_t tid = 0;
      if (!ParseTid(entry->name, tid) || tid == skipTid || _count == kMaxThreads) continue;
      Stop(tid);
    }
  }
  SignalSafe::Close(fd);
  return _count;
}

void ThreadTracer::ResumeAll() {
  for (size_t i = 0; i < _count; ++i) Ptrace(PTRACE_DETACH, _threads[i].tid, _threads[i].pendingSignal);
  _count = 0;
}

}  // namespace CrashReports
}  // namespace Drel
