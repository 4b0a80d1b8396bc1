// The shipped programs' crash dumps. qnr-anim and qnr-webserver run under a
// temporary root as they do on the robot, are crashed by a signal from
// outside or on one of civetweb's server threads (through the crash route
// of the test build), and their dumps are read with the format reader and
// with lldb.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/helpers/sanitizers.h"
#include "drel/util/paths/systemPaths.h"
#include "platform/quenorCrashReports/testing/crashTestRoute.h"
#include "platform/quenorCrashReports/testing/minidumpChecks.h"
#include "webServerProcess/testing/httpClient.h"

namespace {

namespace fs = std::filesystem;
using namespace Drel::CrashReports::Testing;
using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(60);

#if DREL_ADDRESS_SANITIZER
// After the dump a fault goes on to AddressSanitizer's own handler, which
// reports it and aborts: the process need not end under the fault's signal.
constexpr bool kSanitizerTakesFaults = true;
#else
constexpr bool kSanitizerTakesFaults = false;
#endif

enum class Program { kAnim, kWebServer };

struct CrashCase {
  const char* name;
  Program program;
  int signalToSend;  // sent from outside; 0: the crash route crashes it
  const char* how;   // the route's crash
  int signal;        // the signal the dump records
  // A function the crashing thread's backtrace names.
  const char* function;
  // The kernel refuses the helper leave to trace (a seccomp filter in the
  // program makes ptrace and cross-process reads fail, as a strict Yama
  // policy would): the crashing thread dumps itself.
  bool tracingRefused;
};

void PrintTo(const CrashCase& crash, std::ostream* out) { *out << crash.name; }

// Makes ptrace and process_vm_readv fail with EPERM in this process and
// everything it starts, as a kernel that forbids tracing would.
bool RefuseTracing() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  struct sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog filter = {static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

std::set<uint32_t> ThreadsOf(pid_t pid) {
  std::set<uint32_t> tids;
  for (const std::string& name : FilesIn("/proc/" + std::to_string(pid) + "/task")) {
    tids.insert(static_cast<uint32_t>(std::stoul(name)));
  }
  return tids;
}

// The threads once start-up is over: the same set seen twice 300 ms apart.
// Threads of the start (file loaders) may end by themselves, and on a busy
// machine they may still be running when the program first answers.
std::set<uint32_t> SettledThreadsOf(pid_t pid) {
  std::set<uint32_t> previous = ThreadsOf(pid);
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::set<uint32_t> now = ThreadsOf(pid);
    if (now == previous) return now;
    previous = std::move(now);
  }
  return previous;
}

// One of the shipped programs, started as its service starts it: a platform
// configuration naming data folders under the test's root, its web
// configuration with a free port, the version file and the crash marker.
class ShippedProgram {
 public:
  ShippedProgram(Program program, bool refuseTracing) : _port(Drel::Testing::FreeLoopbackPort()) {
    _root.WriteFile("/drel/etc/version", "1.4.0.2468\n");
    _root.WriteFile("/run/drel-crash-log", "");
    const std::string data = _root.Root() + "/data";
    const bool anim = program == Program::kAnim;
    _name = anim ? "qnr-anim" : "qnr-webserver";
    _root.WriteFile(std::string("/data/resources/webserver/") +
                        (anim ? "webServerConfig_anim.json" : "webServerConfig_standalone.json"),
                    "{\"port\": \"" + std::to_string(_port) + "\"}");
    const std::string config = _root.Path("/platform_config.json");
    _root.WriteFile("/platform_config.json", "{\"DataPlatformPersistentPath\": \"" + data + "/persistent\", " +
                                                 "\"DataPlatformCachePath\": \"" + data + "/cache\", " +
                                                 "\"DataPlatformResourcesPath\": \"" + data + "/resources\"}");
    const std::string binary = anim ? QNR_ANIM_BINARY : QNR_WEBSERVER_BINARY;
    _outputPath = _root.Path("/output.txt");
    _pid = fork();
    if (_pid == 0) {
      const int fd = open(_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      // The dump is the point; the kernel's core file is not wanted.
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      // As a service manager starts it: no signal ignored or blocked, whatever
      // the shell that started the tests left behind.
      for (int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (refuseTracing && !RefuseTracing()) _exit(126);
      setenv(anim ? "QNR_ANIM_CONFIG" : "QNR_WEB_SERVER_CONFIG", config.c_str(), 1);
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ShippedProgram() {
    if (_pid > 0 && !_reaped) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }

  pid_t Pid() const { return _pid; }
  int Port() const { return _port; }
  const std::string& Name() const { return _name; }
  std::string Output() const { return Drel::Util::FileUtils::ReadFile(_outputPath); }
  std::string DumpFolder() const { return Drel::Util::AppDataPath("cache/crashDumps"); }
  std::string MarkerText() const { return Drel::Util::FileUtils::ReadFile(_root.Path("/run/drel-crash-log")); }
  std::string Path(const std::string& name) const { return _root.Path(name); }

  // Ready once the crash route answers (a crash it does not know).
  bool WaitUntilServing() {
    const auto until = Clock::now() + kDeadline;
    while (Clock::now() < until && !HasEnded()) {
      const Drel::Testing::HttpReply reply =
          Drel::Testing::HttpGet(_port, std::string(kCrashRoute) + "?how=nothing");
      if (reply.body.find("how must be") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The wait status once it has ended; false when it did not end in time.
  bool WaitForEnd(int& status) {
    const auto until = Clock::now() + kDeadline;
    while (Clock::now() < until) {
      if (waitpid(_pid, &status, WNOHANG) == _pid) {
        _reaped = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  bool HasEnded() {
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) != _pid) return false;
    _reaped = true;
    return true;
  }

  Drel::Testing::ScopedSysRoot _root;
  int _port;
  std::string _name;
  std::string _outputPath;
  pid_t _pid = -1;
  bool _reaped = false;
};

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool IsFault(int signal) { return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE; }

class ProgramCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(ProgramCrashTest, LeavesADumpOfEveryThreadAndModuleThatLldbReads) {
  const CrashCase& crash = GetParam();
  ShippedProgram program(crash.program, crash.tracingRefused);
  ASSERT_TRUE(program.WaitUntilServing()) << program.Output();
  const std::set<uint32_t> threadsBefore = SettledThreadsOf(program.Pid());
  ASSERT_GE(threadsBefore.size(), 5u) << "the main thread and civetweb's";

  if (crash.signalToSend != 0) {
    ASSERT_EQ(0, kill(program.Pid(), crash.signalToSend));
  } else {
    // The connection goes down with the process: there is no answer.
    Drel::Testing::HttpGet(program.Port(), std::string(kCrashRoute) + "?how=" + crash.how);
  }
  int status = 0;
  ASSERT_TRUE(program.WaitForEnd(status)) << program.Output();
  const std::string output = program.Output();
  ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status << "\n" << output;
  if (!(kSanitizerTakesFaults && IsFault(crash.signal))) {
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << output;
    EXPECT_EQ(crash.signal, WTERMSIG(status));
  }

  // The dump, renamed into place and announced in the marker.
  const std::vector<std::string> files = FilesIn(program.DumpFolder());
  ASSERT_EQ(1u, files.size()) << output;
  EXPECT_TRUE(std::regex_match(files[0], std::regex(program.Name() + R"(-V2468-[-0-9T]+\.dmp)"))) << files[0];
  const std::string dumpPath = program.DumpFolder() + "/" + files[0];
  EXPECT_EQ(dumpPath + "\n", program.MarkerText());
  // Why the helper was not used is said once, and only when it was not.
  EXPECT_EQ(crash.tracingRefused ? 1u : 0u, CountOf(output, "GoogleBreakpad.WriteMinidump.HelperNotUsed")) << output;
  if (crash.tracingRefused) {
    EXPECT_NE(std::string::npos, output.find("the kernel refused the helper leave to trace this process (errno " +
                                             std::to_string(EPERM) + ")"))
        << output;
  }

  const MinidumpReader dump(Drel::Util::FileUtils::ReadFileAsBinary(dumpPath));
  Md::Location location;
  ASSERT_TRUE(dump.Stream(Md::kMiscInfoStream, location));
  Md::MiscInfo misc;
  ASSERT_TRUE(dump.Read(location.rva, misc));
  EXPECT_EQ(static_cast<uint32_t>(program.Pid()), misc.processId);
  ASSERT_TRUE(dump.Stream(Md::kExceptionStream, location));
  Md::ExceptionStream exception;
  ASSERT_TRUE(dump.Read(location.rva, exception));
  EXPECT_EQ(static_cast<uint32_t>(crash.signal), exception.exception.code);
  if (crash.signalToSend == 0 && crash.signal == SIGSEGV && std::string(crash.how) == "segv") {
    EXPECT_EQ(kCrashTestFaultAddress, exception.exception.address);
  }
  if (crash.signalToSend != 0) {
    EXPECT_EQ(0u, exception.exception.address) << "a sent signal has no address";
  } else {
    // A crash on a server thread is dumped as that thread's.
    EXPECT_NE(static_cast<uint32_t>(program.Pid()), exception.threadId);
  }

  // Every thread, the crashing one first. With the helper each has its
  // registers and stack; without it the others are there by id alone.
  const std::vector<Md::Thread> threads = dump.Threads();
  ASSERT_FALSE(threads.empty());
  EXPECT_EQ(exception.threadId, threads[0].threadId);
  EXPECT_EQ(exception.context.rva, threads[0].context.rva);
  std::set<uint32_t> dumped;
  for (const Md::Thread& thread : threads) dumped.insert(thread.threadId);
  EXPECT_EQ(threads.size(), dumped.size()) << "a thread listed twice";
  for (uint32_t tid : threadsBefore) EXPECT_EQ(1u, dumped.count(tid)) << "thread " << tid << " is missing";

  for (size_t i = 0; i < threads.size(); ++i) {
    const Md::Thread& thread = threads[i];
    SCOPED_TRACE("thread " + std::to_string(thread.threadId));
    ASSERT_TRUE(dump.InFile(thread.context));
    ASSERT_TRUE(dump.InFile(thread.stack.memory));
    if (i > 0 && crash.tracingRefused) {
      EXPECT_EQ(0u, thread.context.dataSize);
      EXPECT_EQ(0u, thread.stack.memory.dataSize);
      continue;
    }
    EXPECT_EQ("", ThreadRecordProblem(dump, thread, i == 0 && std::string(crash.how) == "overflow"));
  }
  ASSERT_TRUE(dump.Stream(Md::kMemoryListStream, location));
  uint32_t ranges = 0;
  ASSERT_TRUE(dump.Read(location.rva, ranges));
  EXPECT_EQ(crash.tracingRefused ? 1u : threads.size(), ranges);

  // Every module is an ELF file with the build id the file on disk has; the
  // program and the libraries it loaded at start are among them.
  std::set<std::string> names;
  for (const MinidumpReader::ModuleInfo& module : dump.Modules()) {
    SCOPED_TRACE(module.name);
    names.insert(fs::path(module.name).filename().string());
    EXPECT_EQ("", ModuleBuildIdProblem(module));
  }
  for (const std::string& expected : {program.Name(), std::string("libquenor_web_library.so"),
                                      std::string("libdrelutil.so")}) {
    EXPECT_EQ(1u, names.count(expected)) << expected << " is not among the modules";
  }
  EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                          [](const std::string& name) { return name.rfind("libcivetweb.so", 0) == 0; }));

  // lldb lists every thread and names the functions on the crashing one.
  if (RunCapturing({"lldb", "--version"}, program.Path("/lldb-version.txt")) != 0) GTEST_SKIP() << "no lldb here";
  const std::string lldb = LldbOnDump(dumpPath, {}, program.Path("/lldb-output.txt"));
  ASSERT_FALSE(lldb.empty()) << "lldb failed";
  EXPECT_NE(std::string::npos, lldb.find("Process " + std::to_string(program.Pid()) + " stopped")) << lldb;
  for (uint32_t tid : dumped) EXPECT_NE(0, LldbThreadNumber(lldb, static_cast<pid_t>(tid))) << tid << "\n" << lldb;
  const int crashed = LldbThreadNumber(lldb, static_cast<pid_t>(exception.threadId));
  ASSERT_NE(0, crashed) << lldb;
  EXPECT_TRUE(std::regex_search(lldb, std::regex("\\* thread #" + std::to_string(crashed) +
                                                 ": tid = \\d+,.*stop reason = signal SIG" + sigabbrev_np(crash.signal))))
      << lldb;
  const std::string backtrace = BacktraceOf(lldb, crashed);
  EXPECT_TRUE(std::regex_search(backtrace, std::regex("frame #\\d+: 0x[0-9a-f]+ " + program.Name() + "`.*" +
                                                      crash.function + "\\b")))
      << backtrace;
}

// From outside, the signal reaches the main thread as it waits; from a
// server thread, the crash route's own functions are on the stack.
INSTANTIATE_TEST_SUITE_P(
    Crashes, ProgramCrashTest,
    ::testing::Values(
        CrashCase{"anim_segv_by_kill", Program::kAnim, SIGSEGV, "", SIGSEGV, "main", false},
        CrashCase{"anim_abort_by_kill", Program::kAnim, SIGABRT, "", SIGABRT, "main", false},
        CrashCase{"anim_quit", Program::kAnim, SIGQUIT, "", SIGQUIT, "main", false},
        CrashCase{"anim_segv_on_server", Program::kAnim, 0, "segv", SIGSEGV, "CrashBySegv", false},
        CrashCase{"anim_abort_on_server", Program::kAnim, 0, "abort", SIGABRT, "CrashByAbort", false},
        CrashCase{"anim_uncaught_exception_on_server", Program::kAnim, 0, "throw", SIGABRT, "CrashByThrow", false},
        CrashCase{"anim_overflow_on_server", Program::kAnim, 0, "overflow", SIGSEGV, "CrashByOverflow", false},
        CrashCase{"webserver_abort_by_kill", Program::kWebServer, SIGABRT, "", SIGABRT, "main", false},
        CrashCase{"webserver_quit", Program::kWebServer, SIGQUIT, "", SIGQUIT, "main", false},
        CrashCase{"webserver_segv_on_server", Program::kWebServer, 0, "segv", SIGSEGV, "CrashBySegv", false},
        CrashCase{"webserver_overflow_on_server", Program::kWebServer, 0, "overflow", SIGSEGV, "CrashByOverflow",
                  false},
        CrashCase{"anim_quit_tracing_refused", Program::kAnim, SIGQUIT, "", SIGQUIT, "main", true},
        CrashCase{"anim_segv_on_server_tracing_refused", Program::kAnim, 0, "segv", SIGSEGV, "CrashBySegv", true},
        CrashCase{"webserver_overflow_on_server_tracing_refused", Program::kWebServer, 0, "overflow", SIGSEGV,
                  "CrashByOverflow", true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
