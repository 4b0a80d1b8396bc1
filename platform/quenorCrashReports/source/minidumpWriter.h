// Writes a minidump of the calling process into an open file, from inside a
// signal handler: the header and stream directory, the system information,
// the thread list (the crashing thread with its registers and stack memory),
// the memory list, the exception record and the module list read from the
// process's memory map. Works only on fixed static buffers and system calls.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace CrashReports {

struct CrashContext {
  int signal = 0;
  // Null for a dump on request (no fault information).
  const siginfo_t* info = nullptr;
  // Registers of the thread at the moment of the signal.
  const ucontext_t* context = nullptr;
  pid_t tid = 0;
};

class MinidumpWriter {
 public:
  // Gathers what cannot be read safely inside a handler (the kernel's name
  // and release, the processor count and identity) and the path of the
  // memory map. Called at installation.
  static void Prepare(const char* memoryMapPath);
  // True when the whole dump reached the file.
  static bool Write(int fd, const CrashContext& crash);
};

}  // namespace CrashReports
}  // namespace Drel
