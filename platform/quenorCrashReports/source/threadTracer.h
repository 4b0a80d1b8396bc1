// Stops the threads of another process with ptrace so that their registers
// and stacks can be read, and lets them go again. A thread cannot trace
// threads of its own process, so this runs in the dump helper, a child of
// the crashed process. Fixed storage and system calls only.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace Drel {
namespace CrashReports {

class ThreadTracer {
 public:
  static constexpr size_t kMaxThreads = 512;

  // Stops every thread listed in taskFolder ("/proc/<pid>/task") but skipTid.
  // Threads that cannot be stopped (gone, traced by someone else, tracing
  // not permitted) are left out. Returns the number stopped.
  size_t StopAll(const char* taskFolder, pid_t skipTid);
  // Lets every stopped thread go on; a signal that was about to reach one
  // when it stopped is handed back to it.
  void ResumeAll();

  size_t Count() const { return _count; }
  pid_t Tid(size_t index) const { return _threads[index].tid; }
  // Of the last StopAll: how many threads it tried, and the reason the
  // first refusal gave (0 when none was refused).
  size_t Tried() const { return _tried; }
  int FirstError() const { return _firstError; }

 private:
  bool Stop(pid_t tid);

  struct Stopped {
    pid_t tid;
    int pendingSignal;
  };
  Stopped _threads[kMaxThreads];
  pid_t _listed[kMaxThreads];
  size_t _count = 0;
  size_t _tried = 0;
  int _firstError = 0;
};

}  // namespace CrashReports
}  // namespace Drel
