// Test program: crashReporterChild <prefix> <mode>. Installs the crash
// reporter, prints "ready <fault address> <thread id>" on standard output and
// then, by mode:
//   segv        writes to an inaccessible page on the main thread
//   segv-thread the same on a second thread
//   abort       calls abort()
//   wait        waits for a signal (the test sends SIGQUIT)
//   clean       uninstalls the reporter and exits 0
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/quenorCrashReports/crashReporter.h"

namespace {
volatile int* gFaultPage = nullptr;

void ReportReady(pid_t tid) {
  printf("ready %llu %d\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(gFaultPage)), tid);
  fflush(stdout);
}

void Fault() {
  ReportReady(static_cast<pid_t>(syscall(SYS_gettid)));
  *gFaultPage = 42;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // Crashing is the point; the kernel's core file is not wanted.
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 3;
  gFaultPage = static_cast<volatile int*>(page);

  InstallCrashReporter(argv[1]);
  const char* mode = argv[2];
  if (strcmp(mode, "segv") == 0) {
    Fault();
  } else if (strcmp(mode, "segv-thread") == 0) {
    std::thread(Fault).join();
  } else if (strcmp(mode, "abort") == 0) {
    ReportReady(static_cast<pid_t>(syscall(SYS_gettid)));
    abort();
  } else if (strcmp(mode, "wait") == 0) {
    ReportReady(static_cast<pid_t>(syscall(SYS_gettid)));
    for (;;) pause();
  }
  UninstallCrashReporter();
  sync();
  return strcmp(mode, "clean") == 0 ? 0 : 4;
}
