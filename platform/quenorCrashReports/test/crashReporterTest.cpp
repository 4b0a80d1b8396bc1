/*
 * Tests the crash reporter from outside and from within. A real crash ends its process, so the
 * end-to-end tests let CrashRoot::Run start a child program, wait for its "ready" line, let it die
 * and then compare the dump, the marker file and the captured standard error with what the child
 * reported about itself. Other tests call the dump writer, the naming helpers and install and
 * uninstall directly in the test process. Each CrashRoot gives its test files of its own, and it
 * must exist before the reporter is installed or the child started.
 */
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debuggerdClient.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"
#include "minidumpFormat.h"
#include "minidumpWriter.h"
#include "platform/quenorCrashReports/crashReporter.h"
#include "platform/quenorCrashReports/testing/minidumpChecks.h"

namespace fs = std::filesystem;
namespace Md = Drel::CrashReports::Minidump;
using Drel::CrashReports::Testing::BacktraceOf;
using Drel::CrashReports::Testing::BuildIdOfFile;
using Drel::CrashReports::Testing::FilesIn;
using Drel::CrashReports::Testing::Hex;
using Drel::CrashReports::Testing::LldbOnDump;
using Drel::CrashReports::Testing::MinidumpReader;
using Drel::CrashReports::Testing::ModuleBuildIdProblem;
using Drel::CrashReports::Testing::RunCapturing;
using Drel::CrashReports::Testing::ThreadRecordProblem;
using Drel::Testing::ScopedSysRoot;

namespace {

std::string ReadText(const std::string& path) { return Drel::Util::FileUtils::ReadFile(path); }

// What Run learnt about the child. status is the raw waitpid value, to be taken apart with
// WIFSIGNALED and its relatives. The address and thread ids stay 0 when no complete "ready" line
// arrived, which is why tests check them for 0 before comparing.
struct ChildResult {
  int status = 0;
  uint64_t faultAddress = 0;
  pid_t reportedTid = 0;
  pid_t parkedTid = 0;
  pid_t pid = 0;
  std::string stderrText;
};

struct ChildOptions {
  int signalToSend = 0;  // sent once the child is ready
  // Standard error a pipe whose reader has gone.
  bool brokenStderr = false;
  std::string program = CRASH_REPORTER_CHILD;
};

// The system root of a test, with the version file and (optionally) the
// crash marker. It has no /proc: the dump reads the kernel's own.
class CrashRoot {
 public:
  // An empty version means that no version file is written at all, not that an empty one is.
  explicit CrashRoot(const std::string& version = "1.2.0.5678ab\n") {
    if (!version.empty()) _root.WriteFile("/drel/etc/version", version);
  }
  void CreateMarker() const { _root.WriteFile("/run/drel-crash-log", ""); }
  std::string MarkerPath() const { return _root.Path("/run/drel-crash-log"); }
  std::string DumpFolder() const { return Drel::Util::AppDataPath("cache/crashDumps"); }
  std::string StderrPath() const { return _root.Path("/child-stderr.txt"); }
  std::string Path(const std::string& absolutePath) const { return _root.Path(absolutePath); }

  // Runs the child program in a mode. The child is started with the
  // sanitizer's own handlers for the fatal signals switched off: under
  // AddressSanitizer, its SIGSEGV (and SIGBUS, SIGFPE) handler would report
  // and exit before the crash reporter saw the signal, and the options are
  // read only at a process's start, so the test sets them in the child's
  // environment before exec. Nor may the sanitizer give threads signal
  // stacks of its own: the program's threads must have theirs. The options
  // do nothing in a build without sanitizers.
  ChildResult Run(const std::string& mode, const ChildOptions& options = {}) const {
    ChildResult result;
    int out[2];
    // A failed setup returns status 0, which does not count as death by a signal, so the crash
    // tests fail on it at their first assertion.
    if (pipe(out) != 0) return result;
    std::string asanOptions = "ASAN_OPTIONS=";
    // Options already set for the test run are kept, but placed first: the sanitizer reads the
    // list from left to right and a later setting overrides an earlier one.
    if (const char* existing = getenv("ASAN_OPTIONS")) asanOptions += std::string(existing) + ":";
    asanOptions +=
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:use_sigaltstack=0";
    std::vector<std::string> environment = {asanOptions};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      // Drops the inherited variable (13 is the length of "ASAN_OPTIONS="), so that the child does
      // not get two entries of the same name.
      if (strncmp(*variable, "ASAN_OPTIONS=", 13) != 0) environment.push_back(*variable);
    }
    std::vector<char*> envp;
    // Takes the pointers only after environment is complete; a push_back that moved the strings
    // would leave earlier pointers dangling. Everything execve needs is ready before the fork,
    // because the child of a process with several threads must not allocate: another thread may
    // have held the allocator's lock at the fork.
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = options.program, prefix = "crashtest";
    char* argv[] = {program.data(), prefix.data(), const_cast<char*>(mode.c_str()), nullptr};
    // A file rather than a pipe, so the child cannot block on a full pipe while this process sits
    // in waitpid.
    int errFd = open(StderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (options.brokenStderr) {
      int broken[2];
      if (pipe2(broken, O_CLOEXEC) != 0) return result;
      // With the read end closed before the child starts, its first write to standard error
      // already meets a pipe without a reader. The file opened above stays empty, and so does
      // stderrText.
      close(broken[0]);
      close(errFd);
      errFd = broken[1];
    }

    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      // The duplicate does not inherit O_CLOEXEC, so standard error survives the exec while errFd
      // itself is closed by it.
      dup2(errFd, STDERR_FILENO);
      close(out[0]);
      execve(argv[0], argv, envp.data());
      // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
      // from the test process.
      _exit(127);
    }
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the pipe if the child died before printing its line.
    close(out[1]);
    close(errFd);
    result.pid = pid;
    // The child prints one line once it is installed; a read blocks until
    // then (or until the child ends).
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    unsigned long long address = 0;
    int tid = 0, parked = 0;
    if (sscanf(line.c_str(), "ready %llu %d %d", &address, &tid, &parked) == 3) {
      result.faultAddress = address;
      result.reportedTid = tid;
      result.parkedTid = parked;
    }
    // Sent only after the line was read, when the child has its handlers installed; an earlier
    // signal could kill it without a dump.
    if (options.signalToSend != 0) kill(pid, options.signalToSend);
    close(out[0]);
    // Waits before reading the captured text, so that whatever the child wrote while crashing is
    // in the file.
    waitpid(pid, &result.status, 0);
    result.stderrText = ReadText(StderrPath());
    return result;
  }

 private:
  ScopedSysRoot _root;
};

// The 5678 is the build number in CrashRoot's default version text, "1.2.0.5678ab". The pattern
// ends at ".dmp", so a file still under its temporary name with a trailing '~' does not match.
const std::regex kDumpName(R"(crashtest-V5678-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}\.dmp)");

// What the exception record must hold: exactly the page address the child printed, 0, or a value
// left unchecked. The last is for stack overflows, where the address depends on how deep the stack
// reached.
enum class FaultAddress { kTheTouchedPage, kNone, kAny };

// One way to die. signalToSend is 0 when the mode crashes by itself; signal is the one that must
// both end the process and stand in the dump.
struct CrashCase {
  const char* name;
  const char* mode;
  int signalToSend;
  int signal;
  FaultAddress address;
  bool crashesInProgram;  // rather than in the C library
};

// Found by the test framework through argument-dependent lookup; without it a failure would print
// the struct as raw bytes.
void PrintTo(const CrashCase& crash, std::ostream* out) { *out << crash.name; }

class CrashDumpTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashDumpTest, LeavesAParsableDumpOfEveryThreadAndMarksIt) {
  const CrashCase& crash = GetParam();
  CrashRoot root;
  // The marker has to exist before the crash: the reporter fills one that is there and otherwise
  // just warns, as MarkerProblemsOnlyWarn shows.
  root.CreateMarker();
  ChildOptions options;
  options.signalToSend = crash.signalToSend;
  const ChildResult child = root.Run(crash.mode, options);
  // The child must still die by a signal after its dump is written, so that whoever waits for it
  // sees a crash and not an ordinary exit.
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.stderrText;
  EXPECT_EQ(crash.signal, WTERMSIG(child.status));
  ASSERT_NE(0, child.reportedTid);
  ASSERT_NE(0, child.parkedTid);

  // Exactly the dump, renamed from its temporary name.
  const std::vector<std::string> files = FilesIn(root.DumpFolder());
  ASSERT_EQ(1u, files.size()) << child.stderrText;
  EXPECT_TRUE(std::regex_match(files[0], kDumpName)) << files[0];
  const std::string dumpPath = root.DumpFolder() + "/" + files[0];
  EXPECT_EQ(dumpPath + "\n", ReadText(root.MarkerPath()));

  // The callback's log line and the analytics event, in the logger's format.
  EXPECT_NE(std::string::npos,
            child.stderrText.find("crashtest INFO [GoogleBreakpad] GoogleBreakpad.DumpCallback Dump path: '" +
                                  dumpPath + "~', fd = "));
  // The descriptor number before this text is not predictable, so the line is matched in two
  // pieces around it. The path in the first piece still carries the '~' of the temporary name.
  EXPECT_NE(std::string::npos, child.stderrText.find(", context = (nil), succeeded = true\n"));
  // Unlike the log line, the event gives the final file name, without folder and without '~'.
  EXPECT_NE(std::string::npos, child.stderrText.find("crashtest EVENT_ERROR robot.crash \"crashtest\" \"" + files[0] +
                                                     "\" \"\" \"\" \"\" \"\" \"\" \"\"\n"));

  const MinidumpReader dump(Drel::Util::FileUtils::ReadFileAsBinary(dumpPath));
  Md::Header header;
  ASSERT_TRUE(dump.Header(header));
  EXPECT_EQ(Md::kSignature, header.signature);
  // Only the low 16 bits hold the format version; the high half is left to the writer of the dump.
  EXPECT_EQ(Md::kVersion, header.version & 0xffff);

  Md::Location location;
  ASSERT_TRUE(dump.Stream(Md::kSystemInfoStream, location));
  Md::SystemInfo system;
  ASSERT_TRUE(dump.Read(location.rva, system));
  EXPECT_EQ(Md::kPlatformIdLinux, system.platformId);
  EXPECT_GT(system.processorCount, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(0u, dump.String(system.csdVersionRva).rfind("Linux ", 0));
#if defined(__x86_64__)
  EXPECT_EQ(Md::kArchitectureAmd64, system.processorArchitecture);
#endif

  ASSERT_TRUE(dump.Stream(Md::kMiscInfoStream, location));
  Md::MiscInfo misc;
  ASSERT_TRUE(dump.Read(location.rva, misc));
  EXPECT_EQ(sizeof(misc), misc.sizeOfInfo);
  EXPECT_EQ(Md::kMiscInfoProcessId, misc.flags1 & Md::kMiscInfoProcessId);
  // Has to be the crashed process even when a helper process wrote the dump.
  EXPECT_EQ(static_cast<uint32_t>(child.pid), misc.processId);

  // The exception names the signal, the thread that took it and, for a
  // fault the kernel raised, the address it touched; a signal another
  // process sent has none.
  ASSERT_TRUE(dump.Stream(Md::kExceptionStream, location));
  Md::ExceptionStream exception;
  ASSERT_TRUE(dump.Read(location.rva, exception));
  EXPECT_EQ(static_cast<uint32_t>(crash.signal), exception.exception.code);
  EXPECT_EQ(static_cast<uint32_t>(child.reportedTid), exception.threadId);
  if (crash.address == FaultAddress::kTheTouchedPage) {
    EXPECT_EQ(child.faultAddress, exception.exception.address);
  }
  if (crash.address == FaultAddress::kNone) {
    EXPECT_EQ(0u, exception.exception.address);
  }

  // Every thread, the crashing one first, each with registers and stack.
  const std::vector<Md::Thread> threads = dump.Threads();
  ASSERT_GE(threads.size(), 2u);
  EXPECT_EQ(exception.threadId, threads[0].threadId);
  // The exception record points at the first thread's register record instead of holding a second
  // copy, so both offsets are equal.
  EXPECT_EQ(exception.context.rva, threads[0].context.rva);
  const auto parked = std::find_if(threads.begin(), threads.end(), [&](const Md::Thread& t) {
    return t.threadId == static_cast<uint32_t>(child.parkedTid);
  });
  ASSERT_NE(threads.end(), parked) << "the waiting thread is missing";
  ASSERT_TRUE(dump.Stream(Md::kMemoryListStream, location));
  uint32_t ranges = 0;
  ASSERT_TRUE(dump.Read(location.rva, ranges));
  // The memory list starts with its 32-bit count, and it must have one range for each thread: that
  // thread's stack.
  EXPECT_EQ(threads.size(), ranges);
  for (const Md::Thread& thread : threads) {
    SCOPED_TRACE("thread " + std::to_string(thread.threadId));
    const bool crashed = thread.threadId == exception.threadId;
    std::string module;
    // An empty text means that the record passed. The prefix test covers both overflow modes, and
    // the flag is set for the crashing thread alone, since the other threads of such a child have
    // ordinary stacks.
    EXPECT_EQ("", ThreadRecordProblem(dump, thread, crashed && std::string(crash.mode).rfind("overflow", 0) == 0,
                                      &module));
#if defined(__x86_64__)
    // After abort(), or a signal that arrives during pause(), the thread stands in the C library,
    // so the module is compared only where the program's own code faulted.
    if (crashed && crash.crashesInProgram) {
      EXPECT_EQ(fs::canonical(CRASH_REPORTER_CHILD).string(), module);
    }
#endif
  }

  // The program's module carries its build id.
  const auto modules = dump.Modules();
  const auto program = std::find_if(modules.begin(), modules.end(), [](const MinidumpReader::ModuleInfo& m) {
    return m.name == fs::canonical(CRASH_REPORTER_CHILD).string();
  });
  ASSERT_NE(modules.end(), program);
  EXPECT_EQ("", ModuleBuildIdProblem(*program));
}

// The two SIGSEGV sources differ in what they must record: a touched page gives its address, while
// the same signal sent with kill gives 0. Case names use underscores where the modes have hyphens,
// because the framework accepts only letters, digits and underscores in a parameter name.
INSTANTIATE_TEST_SUITE_P(
    Signals, CrashDumpTest,
    ::testing::Values(CrashCase{"segv", "segv", 0, SIGSEGV, FaultAddress::kTheTouchedPage, true},
                      CrashCase{"segv_thread", "segv-thread", 0, SIGSEGV, FaultAddress::kTheTouchedPage, true},
                      CrashCase{"overflow_queue", "overflow-queue", 0, SIGSEGV, FaultAddress::kAny, true},
                      CrashCase{"overflow_executor", "overflow-executor", 0, SIGSEGV, FaultAddress::kAny, true},
                      CrashCase{"abort", "abort", 0, SIGABRT, FaultAddress::kNone, false},
                      CrashCase{"quit", "wait", SIGQUIT, SIGQUIT, FaultAddress::kNone, false},
                      CrashCase{"segv_by_kill", "wait", SIGSEGV, SIGSEGV, FaultAddress::kNone, false}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST(CrashReporterTest, StandardErrorWithoutReaderStillLeavesTheDump) {
  CrashRoot root;
  root.CreateMarker();
  ChildOptions options;
  options.brokenStderr = true;
  const ChildResult child = root.Run("segv", options);
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
  // SIGSEGV and not SIGPIPE: a log line written to the broken pipe must not end the process before
  // the dump is complete and renamed.
  EXPECT_EQ(SIGSEGV, WTERMSIG(child.status));
  const std::vector<std::string> files = FilesIn(root.DumpFolder());
  ASSERT_EQ(1u, files.size());
  EXPECT_TRUE(std::regex_match(files[0], kDumpName)) << files[0];
  EXPECT_EQ(root.DumpFolder() + "/" + files[0] + "\n", ReadText(root.MarkerPath()));
}

// Off the robot a dump meets a stripped copy of the program and its symbols,
// filed under its build id; the program's build path no longer exists.
TEST(CrashReporterTest, DebuggerBacktracesEveryThreadOfADumpWhoseProgramMovedAway) {
  CrashRoot root;
  if (RunCapturing({"lldb", "--version"}, root.Path("/lldb-version.txt")) != 0) GTEST_SKIP() << "no lldb here";
  const std::string built = root.Path("/build/crashReporterChild");
  fs::copy_file(CRASH_REPORTER_CHILD, built);
  ChildOptions options;
  options.program = built;
  const ChildResult child = root.Run("segv", options);
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.stderrText;
  const std::vector<std::string> files = FilesIn(root.DumpFolder());
  ASSERT_EQ(1u, files.size());

  const std::string id = Hex(BuildIdOfFile(built));
  // With two digits or fewer, substr(2) would leave the symbol file without a name.
  ASSERT_GT(id.size(), 2u);
  // Debuggers look symbols up by build id, with the first two hex digits as the folder: an id of
  // "ab12cd" becomes ".build-id/ab/12cd.debug".
  const std::string symbols = root.Path("/symbols/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug");
  const std::string moved = root.Path("/moved/crashReporterChild");
  ASSERT_EQ(0, Drel::ForkAndExec({"objcopy", "--only-keep-debug", built, symbols}));
  ASSERT_EQ(0, Drel::ForkAndExec({"strip", "-s", "-o", moved, built}));
  // Comes after objcopy and strip, which both read this file. From here on the path recorded in
  // the dump leads nowhere, and the moved copy has no symbols, so function names can come only
  // from the separate symbol file.
  fs::remove(built);

  const std::string output =
      LldbOnDump(root.DumpFolder() + "/" + files[0],
                 {"settings set target.exec-search-paths " + root.Path("/moved"),
                  "settings set target.debug-file-search-paths " + root.Path("/symbols")},
                 root.Path("/lldb-output.txt"));
  ASSERT_FALSE(output.empty()) << "lldb failed";
  EXPECT_NE(std::string::npos, output.find("Process " + std::to_string(child.pid) + " stopped")) << output;

  std::smatch match;
  // The debugger numbers threads in its own way, so the thread is found by its system id and the
  // captured number is what BacktraceOf gets. The leading asterisk requires the crashing thread to
  // be the selected one.
  ASSERT_TRUE(std::regex_search(output, match,
                                std::regex("\\* thread #(\\d+): tid = " + std::to_string(child.reportedTid) +
                                           ",.*stop reason = signal SIGSEGV")))
      << output;
  const std::string crashed = BacktraceOf(output, std::stoi(match[1]));
  EXPECT_TRUE(std::regex_search(crashed, std::regex(R"(frame #0: .*crashReporterChild`.*Fault\(\))"))) << crashed;
  // Finding main further down shows that the saved stack was enough to unwind past the faulting
  // function.
  EXPECT_TRUE(std::regex_search(crashed, std::regex(R"(frame #\d+: .*crashReporterChild`main\b)"))) << crashed;

  ASSERT_TRUE(std::regex_search(output, match,
                                std::regex("thread #(\\d+): tid = " + std::to_string(child.parkedTid) + ",")))
      << output;
  const std::string parked = BacktraceOf(output, std::stoi(match[1]));
  // The frame number is left open because the thread waits inside pause(), which puts C library
  // frames above ParkedWorker.
  EXPECT_TRUE(std::regex_search(parked, std::regex(R"(frame #\d+: .*crashReporterChild`.*ParkedWorker\(\))")))
      << parked;
}

// Where no helper can trace the process, the crashing thread writes a dump
// of itself: its registers and stack, the other threads by id, and every
// module with its build id, one loaded after installation too.
TEST(MinidumpWriterTest, WithoutTheHelperTheCallingThreadIsDumped) {
  namespace Cr = Drel::CrashReports;
  CrashRoot root;
  Cr::MinidumpWriter::Prepare();
  // Loaded after Prepare on purpose: it can appear in the dump only if Write reads the module list
  // itself instead of relying on something gathered earlier.
  void* const lateLibrary = dlopen("libsodium.so.23", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lateLibrary) << dlerror();
  std::promise<pid_t> parkedTid;
  std::promise<void> release;
  std::thread parked([&] {
    parkedTid.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    release.get_future().wait();
  });
  // Blocks until the thread is running and has given its id, so it is sure to exist when the dump
  // lists the threads.
  const pid_t otherTid = parkedTid.get_future().get();

  ucontext_t context;
  // Stands in for the context a signal handler would receive: the registers of this very frame,
  // whose stack pointer is compared with the dump below.
  ASSERT_EQ(0, getcontext(&context));
  Cr::CrashContext crash;
  crash.signal = SIGABRT;
  crash.context = &context;
  crash.pid = getpid();
  crash.tid = static_cast<pid_t>(syscall(SYS_gettid));
  const std::string path = root.Path("/self.dmp");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The null tracer selects the path in which the calling thread dumps itself. crash.info stays
  // null as well, as for a dump on request.
  EXPECT_TRUE(Cr::MinidumpWriter::Write(fd, crash, nullptr));
  close(fd);
  // Released only after Write; a thread that had already ended would be missing from the list.
  release.set_value();
  parked.join();

  const MinidumpReader dump(Drel::Util::FileUtils::ReadFileAsBinary(path));
  const std::vector<Md::Thread> threads = dump.Threads();
  ASSERT_GE(threads.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(crash.tid), threads[0].threadId);
  ASSERT_TRUE(dump.InFile(threads[0].stack.memory));
  EXPECT_GT(threads[0].stack.memory.dataSize, 0u);
  const auto other = std::find_if(threads.begin(), threads.end(), [&](const Md::Thread& thread) {
    return thread.threadId == static_cast<uint32_t>(otherTid);
  });
  ASSERT_NE(threads.end(), other) << "the other thread is not listed";
  EXPECT_EQ(0u, other->context.dataSize);
  EXPECT_EQ(0u, other->stack.memory.dataSize);
  Md::Location location;
  ASSERT_TRUE(dump.Stream(Md::kMiscInfoStream, location));
  Md::MiscInfo misc;
  ASSERT_TRUE(dump.Read(location.rva, misc));
  EXPECT_EQ(static_cast<uint32_t>(getpid()), misc.processId);
#if defined(__x86_64__)
  Md::ContextAmd64 registers;
  ASSERT_TRUE(dump.Read(threads[0].context.rva, registers));
  EXPECT_EQ(static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RSP]), registers.rsp);
  // The saved range must contain the stack pointer: the start is included and the end is not, so a
  // range of 0x1000 bytes at 0x7000 covers 0x7000 to 0x7fff.
  EXPECT_GE(registers.rsp, threads[0].stack.startOfMemoryRange);
  EXPECT_LT(registers.rsp, threads[0].stack.startOfMemoryRange + threads[0].stack.memory.dataSize);
#endif

  bool sawLateLibrary = false;
  for (const MinidumpReader::ModuleInfo& module : dump.Modules()) {
    EXPECT_EQ("", ModuleBuildIdProblem(module)) << module.name;
    // Compares the start of the file name only, since the mapped file can have further version
    // numbers after the name it was loaded by.
    sawLateLibrary |= fs::path(module.name).filename().string().rfind("libsodium.so.23", 0) == 0;
  }
  EXPECT_TRUE(sawLateLibrary);
  dlclose(lateLibrary);
}

TEST(CrashReporterTest, CleanRunLeavesNoFileAndNoMarkerText) {
  CrashRoot root;
  root.CreateMarker();
  const ChildResult child = root.Run("clean");
  ASSERT_TRUE(WIFEXITED(child.status)) << child.stderrText;
  EXPECT_EQ(0, WEXITSTATUS(child.status));
  // Uninstalling takes away the prepared file but leaves its folder in place.
  EXPECT_TRUE(fs::is_directory(root.DumpFolder()));
  EXPECT_TRUE(FilesIn(root.DumpFolder()).empty());
  EXPECT_EQ("", ReadText(root.MarkerPath()));
}

TEST(CrashReporterTest, MarkerProblemsOnlyWarn) {
  struct MarkerCase {
    bool asFolder;  // a marker that exists but cannot be opened for writing
    std::string warning;
  };
  // The first case creates no marker at all; the second puts a folder in its place. The second
  // warning is empty here because its text contains the marker's path, which is known only once
  // the root exists.
  for (const MarkerCase& marker : {MarkerCase{false, "Unable to dump log messages"}, MarkerCase{true, ""}}) {
    CrashRoot root;
    std::string expected = "crashtest WARNING GoogleBreakpad.DumpLogMessages ";
    if (marker.asFolder) {
      // A folder refuses to be opened for writing even for root, where taking away the write
      // permission of a file would have no effect.
      fs::create_directories(root.MarkerPath());
      expected += "Unable to open " + root.MarkerPath() + "\n";
    } else {
      expected += marker.warning + "\n";
    }
    const ChildResult child = root.Run("segv");
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(SIGSEGV, WTERMSIG(child.status));
    EXPECT_NE(std::string::npos, child.stderrText.find(expected)) << child.stderrText;
    const std::vector<std::string> files = FilesIn(root.DumpFolder());
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0], kDumpName));
  }
}

// Serves tombstone requests on the daemon's socket: every connection gets
// its request recorded and a one-byte acknowledgement. The abstract socket
// name is shared by the whole machine, so crashing children of other tests
// that run at the same time may reach it too: requests are kept as a set.
class FakeDebuggerd {
 public:
  // Returns false when the name is already bound or listening fails. No thread has been started
  // then, and the destructor just closes the socket.
  bool Start() {
    _fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t length = strlen(Drel::CrashReports::kDebuggerdSocketName);
    // The copy starts at the second byte; the zero left in the first one puts the name in the
    // abstract namespace, so no file is created.
    memcpy(address.sun_path + 1, Drel::CrashReports::kDebuggerdSocketName, length);
    // The length covers the leading zero and the name but nothing after it, because every byte
    // counted belongs to an abstract name. Passing the whole struct would bind a different name,
    // padded with zeros.
    if (bind(_fd, reinterpret_cast<sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0 ||
        listen(_fd, 8) != 0) {
      return false;
    }
    _thread = std::thread([this] {
      for (;;) {
        const int peer = accept(_fd, nullptr, nullptr);
        if (peer < 0) return;
        Drel::CrashReports::DebuggerdRequest request = {};
        // Waits for the complete struct even if it arrives in pieces. A peer that closes early is
        // neither recorded nor answered.
        if (recv(peer, &request, sizeof(request), MSG_WAITALL) == sizeof(request)) {
          if (request.action == Drel::CrashReports::kDebuggerdActionDumpTombstone) {
            std::lock_guard<std::mutex> lock(_mutex);
            _tids.insert(request.tid);
          }
          // Sent after the id is stored, and that order is what lets a test look for the request
          // as soon as the child has ended. MSG_NOSIGNAL keeps a peer that has already gone from
          // killing the test process with SIGPIPE.
          send(peer, "\0", 1, MSG_NOSIGNAL);
        }
        close(peer);
      }
    });
    return true;
  }
  ~FakeDebuggerd() {
    // Makes the blocked accept fail, which ends the thread. The descriptor is closed only after
    // the join, so its number cannot be reused while the thread may still call accept on it.
    if (_fd >= 0) shutdown(_fd, SHUT_RDWR);
    if (_thread.joinable()) _thread.join();
    if (_fd >= 0) close(_fd);
  }
  bool SawRequestFor(int tid) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _tids.count(tid) != 0;
  }

 private:
  int _fd = -1;
  std::thread _thread;
  // Guards _tids, which the serving thread fills while the test reads; mutable so that the const
  // query can lock it.
  mutable std::mutex _mutex;
  std::set<int> _tids;
};

TEST(CrashReporterTest, AsksTheCrashDaemonForATombstoneOfTheFaultingThread) {
  FakeDebuggerd daemon;
  // The daemon has to listen before the child crashes. The bind fails where another process
  // already owns the name, and such a machine cannot run this test.
  if (!daemon.Start()) GTEST_SKIP() << "the daemon's socket name is taken on this machine";
  CrashRoot root;
  // A crash on a second thread, so the thread id differs from the process id and a request
  // carrying the wrong one would be noticed.
  const ChildResult child = root.Run("segv-thread");
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(SIGSEGV, WTERMSIG(child.status));
  // The acknowledgement is sent before the child goes on, so the request
  // has been seen by the time the child has ended.
  EXPECT_TRUE(daemon.SawRequestFor(child.reportedTid)) << child.reportedTid;
  EXPECT_EQ(1u, FilesIn(root.DumpFolder()).size());
}

TEST(CrashReporterTest, BuildNumberIsTheLastDigitRunOfTheFirstWord) {
  struct Case {
    const char* text;
    const char* build;
  };
  // In "1.2.0.5678ab" the last run of digits is 5678, and the letters behind it do not matter.
  // "abc 123" gives nothing, because the first word has no digits and the second is not consulted.
  // "00120" keeps its zeros: the build number is text, not a value.
  const Case cases[] = {
      {"1.2.0.5678ab\n", "5678"}, {"987", "987"},           {"  42 7\n", "42"}, {"v1.2.3-rc", "3"},
      {"release", ""},            {"", ""},                 {"\n\n", ""},       {"abc 123", ""},
      {"00120", "00120"},         {"1.2.0.5678ab 99", "5678"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.build, Drel::CrashReports::BuildNumberFromVersionText(c.text)) << "'" << c.text << "'";
  }
}

TEST(CrashReporterTest, DumpFileNameCarriesBuildAndStartTime) {
  struct tm time = {};
  time.tm_year = 2019 - 1900;
  // Months count from 0, so 3 must come out as "04". The 42 milliseconds must be padded to "042",
  // and an empty build number leaves the bare "V" in place.
  time.tm_mon = 3;
  time.tm_mday = 2;
  time.tm_hour = 9;
  time.tm_min = 15;
  time.tm_sec = 7;
  EXPECT_EQ("qnr-anim-V1234-2019-04-02T09-15-07-042.dmp",
            Drel::CrashReports::DumpFileName("qnr-anim", "1234", time, 42));
  EXPECT_EQ("qnr-anim-V-2019-04-02T09-15-07-999.dmp", Drel::CrashReports::DumpFileName("qnr-anim", "", time, 999));
}

TEST(CrashReporterTest, InstalledReporterPreparesAnEmptyFileAndRemovesItAtUninstall) {
  struct Case {
    const char* version;  // nullptr: no version file
    const char* namePrefix;
  };
  const Case cases[] = {{"1.2.0.5678ab\n", "inproc-V5678-"}, {"987\n", "inproc-V987-"}, {nullptr, "inproc-V-"}};
  for (const Case& c : cases) {
    CrashRoot root(c.version != nullptr ? c.version : "");
    InstallCrashReporter("inproc");
    const std::vector<std::string> files = FilesIn(root.DumpFolder());
    std::error_code error;
    // Starts from 1 when no file was found, so a missing file cannot pass for an empty one. The
    // error code overload returns a huge value on failure instead of throwing past the uninstall.
    const uintmax_t size = files.empty() ? 1 : fs::file_size(root.DumpFolder() + "/" + files[0], error);
    // Before the assertions, because a failing ASSERT leaves the test at once and would keep the
    // reporter installed in the test process.
    UninstallCrashReporter();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(0u, files[0].rfind(c.namePrefix, 0)) << files[0];
    // The trailing '~' marks a file that is open for a dump but not finished.
    EXPECT_EQ('~', files[0].back());
    EXPECT_EQ(0u, size);
    EXPECT_TRUE(FilesIn(root.DumpFolder()).empty());
  }
}

TEST(CrashReporterTest, UninstallPutsTheEarlierHandlersBack) {
  CrashRoot root;
  struct sigaction before[3];
  const int signals[3] = {SIGSEGV, SIGABRT, SIGQUIT};
  // With a null new action the call only reads the current handler.
  for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &before[i]);
  InstallCrashReporter("inproc");
  struct sigaction during;
  sigaction(SIGSEGV, nullptr, &during);
  // Shows that installing really replaced a handler; otherwise the comparison after the uninstall
  // would hold without proving anything.
  EXPECT_NE(reinterpret_cast<void*>(before[0].sa_sigaction), reinterpret_cast<void*>(during.sa_sigaction));
  UninstallCrashReporter();
  for (int i = 0; i < 3; ++i) {
    struct sigaction after;
    sigaction(signals[i], nullptr, &after);
    EXPECT_EQ(reinterpret_cast<void*>(before[i].sa_sigaction), reinterpret_cast<void*>(after.sa_sigaction))
        << "signal " << signals[i];
  }
}

}  // namespace
