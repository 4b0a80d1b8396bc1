// Writes a minidump of a crashed process into an open file: the header and
// stream directory, the system information, the thread list (registers and
// stack memory of each thread), the memory list, the exception record, the
// module list (every ELF image mapped, each with its build id, read from the
// process's memory when the dump is written), and the process id. Runs
// inside a signal handler of the crashed process, or in the dump helper that
// traces it: fixed static buffers and system calls only.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace CrashReports {

class ThreadTracer;

struct CrashContext {
  int signal = 0;
  // Null for a dump on request (no fault information).
  const siginfo_t* info = nullptr;
  // Registers of the crashing thread at the moment of the signal.
  const ucontext_t* context = nullptr;
  pid_t pid = 0;
  pid_t tid = 0;
};

class MinidumpWriter {
 public:
  // Gathers at installation what cannot be read safely inside a handler: the
  // kernel's name and release and the processor.
  static void Prepare();
  // Writes the dump of crash.pid: the crashing thread from crash.context,
  // then every thread that others holds stopped. Without others (the
  // crashing thread dumps itself) the other threads are listed by id only,
  // without registers or stack. True when the whole dump reached the file.
  static bool Write(int fd, const CrashContext& crash, const ThreadTracer* others);
  // "/proc/<pid>/<leaf>", cut to fit.
  static void ProcessPath(pid_t pid, const char* leaf, char* buffer, size_t capacity);
};

}  // namespace CrashReports
}  // namespace Drel
