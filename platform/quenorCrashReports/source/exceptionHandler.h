// Writes a minidump when the process takes a fatal signal. Its handlers for
// SIGSEGV, SIGABRT, SIGFPE, SIGILL and SIGBUS go on top of whatever was
// installed before; after the dump and the completion callback they put the
// earlier handlers back and hand the signal on to them. One instance per
// process; at most one dump per process, whichever signal comes first.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include "drel/util/threading/threadSignalStack.h"

namespace Drel {
namespace CrashReports {

struct MinidumpDescriptor {
  int fd = -1;       // the prepared file the dump goes into
  const char* path;  // its name, for the callback
};

// Runs in the signal handler after every dump. True means that the signal
// was handled and is not passed on.
using DumpCallback = bool (*)(const MinidumpDescriptor& descriptor, void* context, bool succeeded);
// Runs in the signal handler, before DumpCallback, when the dump had to be
// written without the helper: why (a few words) and the error number that
// came with it (0 when none).
using HelperNotUsedCallback = void (*)(const char* reason, int error);

class ExceptionHandler {
 public:
  ExceptionHandler(const MinidumpDescriptor& descriptor, DumpCallback callback, void* context,
                   HelperNotUsedCallback helperNotUsed = nullptr);
  ~ExceptionHandler();
  ExceptionHandler(const ExceptionHandler&) = delete;
  ExceptionHandler& operator=(const ExceptionHandler&) = delete;

  // A dump on request, from inside a signal handler of the calling thread
  // (info and context are that handler's); calls the callback. False when a
  // dump was written before or this one failed.
  bool WriteMinidump(int signal, const siginfo_t* info, const ucontext_t* context);

 private:
  static void HandleSignal(int signal, siginfo_t* info, void* context);
  // Dumps once; a second thread that crashes meanwhile waits until the dump is done.
  bool DumpOnce(int signal, const siginfo_t* info, const ucontext_t* context, bool& handled);
  void RestorePreviousHandlers();

  MinidumpDescriptor _descriptor;
  DumpCallback _callback;
  void* _callbackContext;
  HelperNotUsedCallback _helperNotUsed;
  struct sigaction _previous[5];
  bool _installed[5] = {};
  // A stack overflow leaves no room for the handler on the installing
  // thread's own stack; the other threads have theirs from the thread helpers.
  Util::ThreadSignalStack _signalStack;
};

}  // namespace CrashReports
}  // namespace Drel
