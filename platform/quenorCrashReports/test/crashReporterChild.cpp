// Test program: crashReporterChild <prefix> <mode>. Installs the crash
// reporter and, for every mode that ends in a crash, starts a second thread
// that waits in ParkedWorker; then prints "ready <fault address> <thread id>
// <parked thread id>" on standard output (the thread id is that of the thread
// that will crash) and, by mode:
//   segv              writes to an inaccessible page on the main thread
//   segv-thread       the same on a thread of its own
//   overflow-queue    runs out of stack on a dispatch queue's thread
//   overflow-executor runs out of stack on a task executor's thread
//   abort             calls abort()
//   wait              waits for a signal (the test sends one)
//   clean             uninstalls the reporter and exits 0
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "drel/util/dispatchQueue/dispatchQueue.h"
#include "platform/quenorCrashReports/crashReporter.h"

namespace {
volatile int* gFaultPage = nullptr;
std::atomic<long> gParkedTid{0};
volatile bool gKeepRecursing = true;

void ReportReady() {
  printf("ready %llu %ld %ld\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(gFaultPage)),
         syscall(SYS_gettid), gParkedTid.load());
  fflush(stdout);
}

__attribute__((noinline)) void Fault() {
  ReportReady();
  *gFaultPage = 42;
}

__attribute__((noinline)) void ParkedWorker() {
  gParkedTid = syscall(SYS_gettid);
  for (;;) pause();
}

// Each call keeps a page of its own alive, so the stack runs out quickly
// and no optimiser can turn the recursion into a loop.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  return gKeepRecursing ? Recurse(depth + 1) + page[0] : 0;
}

void Overflow() {
  ReportReady();
  Recurse(0);
}

void StartParkedThread() {
  std::thread(ParkedWorker).detach();
  while (gParkedTid == 0) std::this_thread::yield();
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
  if (strcmp(mode, "clean") != 0) StartParkedThread();
  if (strcmp(mode, "segv") == 0) {
    Fault();
  } else if (strcmp(mode, "segv-thread") == 0) {
    std::thread(Fault).join();
  } else if (strcmp(mode, "overflow-queue") == 0) {
    const auto queue = Drel::Util::Dispatch::Create("overflow");
    Drel::Util::Dispatch::Async(queue, Overflow);
    for (;;) pause();
  } else if (strcmp(mode, "overflow-executor") == 0) {
    Drel::TaskExecutor executor(nullptr);
    executor.Wake(Overflow);
    for (;;) pause();
  } else if (strcmp(mode, "abort") == 0) {
    ReportReady();
    abort();
  } else if (strcmp(mode, "wait") == 0) {
    ReportReady();
    for (;;) pause();
  }
  UninstallCrashReporter();
  sync();
  return strcmp(mode, "clean") == 0 ? 0 : 4;
}
