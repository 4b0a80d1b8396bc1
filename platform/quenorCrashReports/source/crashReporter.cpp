#include "platform/quenorCrashReports/crashReporter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <memory>

#include "coretech/common/tlm/tlmMsg.h"
#include "debuggerdClient.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "exceptionHandler.h"
#include "minidumpWriter.h"
#include "signalSafe.h"

namespace Drel {
namespace CrashReports {

namespace {

using namespace SignalSafe;

constexpr char kDumpFolder[] = "cache/crashDumps";
constexpr char kVersionFile[] = "/drel/etc/version";
constexpr char kCrashMarker[] = "/run/drel-crash-log";

constexpr int kFatalSignals[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGQUIT};

// Signal number -> the action in place before the native handler; only
// signals whose installation succeeded are stored.
struct StoredAction {
  bool stored = false;
  struct sigaction action;
};
StoredAction gNativePrevious[NSIG];

std::unique_ptr<ExceptionHandler> gExceptionHandler;
std::atomic<ExceptionHandler*> gActiveHandler{nullptr};
struct sigaction gPreviousQuitAction;
bool gQuitHandlerInstalled = false;
std::string gTempPathText;

// What the signal path reads: fixed buffers filled at installation.
char gPrefix[256] = "";
char gDumpPath[PATH_MAX] = "";
char gTempPath[PATH_MAX] = "";
char gMarkerPath[PATH_MAX] = "";
std::atomic<int> gDumpFd{-1};
// Set when the prepared file is ours; without it there is nothing to rename.
std::atomic<bool> gOwnsTempFile{false};
char gLineBuffer[3 * PATH_MAX];
char gCrashEventLine[2 * PATH_MAX];

// The process's logger writes one line per event on standard error and takes
// a lock to do so; a crashed thread may hold that lock. So the callback's log
// and analytics lines are formatted here, in the logger's own line format, in
// a fixed buffer and written with one write(2) each, without any lock.
void WriteLogLine(const char* level, const char* channel, const char* eventName, const char* text) {
  FixedText line(gLineBuffer, sizeof(gLineBuffer));
  line.Append(gPrefix).Append(" ").Append(level);
  if (channel != nullptr) line.Append(" [").Append(channel).Append("]");
  line.Append(" ").Append(eventName).Append(" ").Append(text).Append("\n");
  WriteAll(STDERR_FILENO, line.CStr(), line.Length());
}

void WriteCrashEvent() { WriteAll(STDERR_FILENO, gCrashEventLine, Length(gCrashEventLine)); }

// The "robot.crash" record is complete at installation (the process name and
// the dump's name); its line, in the analytics stream's format, waits for
// the crash.
void PrepareCrashEvent(const std::string& prefix, const std::string& fileName) {
  Util::TlmMsg crash("robot.crash");
  crash.s1 = prefix;
  crash.s2 = fileName;
  std::string line = prefix + " EVENT_ERROR " + crash.event;
  for (const Util::TlmItem* slot : {&crash.s1, &crash.s2, &crash.s3, &crash.s4, &crash.i1, &crash.i2, &crash.i3,
                                    &crash.i4}) {
    line += " \"" + slot->value + "\"";
  }
  line += "\n";
  CopyText(gCrashEventLine, sizeof(gCrashEventLine), line.c_str());
}

void DumpLogMessages() {
  char text[PATH_MAX + 32];
  if (!Exists(gMarkerPath)) {
    WriteLogLine("WARNING", nullptr, "GoogleBreakpad.DumpLogMessages", "Unable to dump log messages");
    return;
  }
  const int fd = Open(gMarkerPath, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    FixedText warning(text, sizeof(text));
    warning.Append("Unable to open ").Append(gMarkerPath);
    WriteLogLine("WARNING", nullptr, "GoogleBreakpad.DumpLogMessages", warning.CStr());
    return;
  }
  FixedText content(text, sizeof(text));
  content.Append(gDumpPath).Append("\n");
  WriteAll(fd, content.CStr(), content.Length());
  Close(fd);
}

// At most one dump per process, so this is said at most once.
void LogHelperNotUsed(const char* reason, int error) {
  char text[512];
  FixedText message(text, sizeof(text));
  message.Append("Dump written without the helper: ").Append(reason);
  if (error != 0) message.Append(" (errno ").AppendDecimal(error).Append(")");
  message.Append("; the other threads are listed without registers or stack");
  WriteLogLine("WARNING", nullptr, "GoogleBreakpad.WriteMinidump.HelperNotUsed", message.CStr());
}

bool DumpCallback(const MinidumpDescriptor& descriptor, void* context, bool succeeded) {
  char text[PATH_MAX + 128];
  FixedText message(text, sizeof(text));
  message.Append("Dump path: '").Append(gTempPath).Append("', fd = ").AppendDecimal(descriptor.fd)
      .Append(", context = ").AppendPointer(context).Append(", succeeded = ").Append(succeeded ? "true" : "false");
  WriteLogLine("INFO", "GoogleBreakpad", "GoogleBreakpad.DumpCallback", message.CStr());

  int kept = descriptor.fd;
  if (kept >= 0 && gDumpFd.compare_exchange_strong(kept, -1)) Close(kept);

  WriteCrashEvent();
  Sync();
  // A file that was there before installation is not ours to move or announce.
  if (gOwnsTempFile.exchange(false) && Rename(gTempPath, gDumpPath) == 0) {
    DumpLogMessages();
  }
  // Not handled: the signal goes on to the handler installed before.
  return false;
}

void NativeSignalHandler(int signal, siginfo_t*, void*) {
  const pid_t pid = GetPid();
  const pid_t tid = GetTid();
  RequestTombstone(tid);
  struct sigaction action = {};
  if (signal > 0 && signal < NSIG && gNativePrevious[signal].stored) {
    action = gNativePrevious[signal].action;
  } else {
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
  }
  action.sa_flags |= SA_RESTART;
  sigaction(signal, &action, nullptr);
  // Blocked until this handler returns; then the restored action takes it.
  TgKill(pid, tid, signal);
}

void QuitSignalHandler(int signal, siginfo_t* info, void* context) {
  ExceptionHandler* handler = gActiveHandler.load();
  if (handler != nullptr) handler->WriteMinidump(signal, info, static_cast<const ucontext_t*>(context));
  sigaction(SIGQUIT, &gPreviousQuitAction, nullptr);
  TgKill(GetPid(), GetTid(), SIGQUIT);
}

void InstallNativeSignalHandlers() {
  struct sigaction action = {};
  action.sa_sigaction = &NativeSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The tombstone request and the log lines write to peers that may be gone.
  sigaddset(&action.sa_mask, SIGPIPE);
  for (int signal : kFatalSignals) {
    StoredAction& stored = gNativePrevious[signal];
    stored.stored = sigaction(signal, &action, &stored.action) == 0;
  }
}

void UninstallNativeSignalHandlers() {
  for (int signal : kFatalSignals) {
    StoredAction& stored = gNativePrevious[signal];
    if (stored.stored) sigaction(signal, &stored.action, nullptr);
    stored.stored = false;
  }
}

std::string ReadBuildNumber() {
  return BuildNumberFromVersionText(Util::FileUtils::ReadFile(Util::SystemPath(kVersionFile)));
}

void InstallGoogleBreakpad(const char* prefix) {
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  struct tm local = {};
  localtime_r(&now.tv_sec, &local);
  const std::string fileName =
      DumpFileName(prefix, ReadBuildNumber(), local, static_cast<int>(now.tv_usec / 1000));
  CopyText(gPrefix, sizeof(gPrefix), prefix);
  PrepareCrashEvent(prefix, fileName);

  const std::string folder = Util::AppDataPath(kDumpFolder);
  const std::string dumpPath = folder + "/" + fileName;
  gTempPathText = dumpPath + "~";
  const bool pathsFit = CopyText(gDumpPath, sizeof(gDumpPath), dumpPath.c_str()) &&
                        CopyText(gTempPath, sizeof(gTempPath), gTempPathText.c_str());
  CopyText(gMarkerPath, sizeof(gMarkerPath), Util::SystemPath(kCrashMarker).c_str());

  Util::FileUtils::CreateDirectory(folder, false, true, 0770);
  const int fd = pathsFit ? open(gTempPath, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600) : -1;
  gDumpFd = fd;
  gOwnsTempFile = fd >= 0;

  MinidumpWriter::Prepare();
  MinidumpDescriptor descriptor;
  descriptor.fd = fd;
  descriptor.path = gTempPath;
  gExceptionHandler = std::make_unique<ExceptionHandler>(descriptor, &DumpCallback, nullptr, &LogHelperNotUsed);
  gActiveHandler = gExceptionHandler.get();

  // Kept whole (flags included), so that putting it back restores the native
  // three-argument handler exactly.
  struct sigaction quit = {};
  quit.sa_sigaction = &QuitSignalHandler;
  quit.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&quit.sa_mask);
  sigaddset(&quit.sa_mask, SIGPIPE);
  gQuitHandlerInstalled = sigaction(SIGQUIT, &quit, &gPreviousQuitAction) == 0;
}

void UninstallGoogleBreakpad() {
  if (gQuitHandlerInstalled) sigaction(SIGQUIT, &gPreviousQuitAction, nullptr);
  gQuitHandlerInstalled = false;
  gActiveHandler = nullptr;
  gExceptionHandler.reset();
  const int fd = gDumpFd.exchange(-1);
  if (fd >= 0) close(fd);
  struct stat info = {};
  if (gOwnsTempFile.exchange(false) && !gTempPathText.empty() && stat(gTempPathText.c_str(), &info) == 0 &&
      info.st_size == 0) {
    unlink(gTempPathText.c_str());
  }
  gTempPathText.clear();
}

}  // namespace

std::string BuildNumberFromVersionText(const std::string& versionText) {
  size_t start = 0;
  while (start < versionText.size() && std::isspace(static_cast<unsigned char>(versionText[start]))) ++start;
  size_t end = start;
  while (end < versionText.size() && !std::isspace(static_cast<unsigned char>(versionText[end]))) ++end;
  size_t digitsEnd = end;
  while (digitsEnd > start && !std::isdigit(static_cast<unsigned char>(versionText[digitsEnd - 1]))) --digitsEnd;
  size_t digitsStart = digitsEnd;
  while (digitsStart > start && std::isdigit(static_cast<unsigned char>(versionText[digitsStart - 1]))) --digitsStart;
  return versionText.substr(digitsStart, digitsEnd - digitsStart);
}

std::string DumpFileName(const std::string& prefix, const std::string& buildNumber, const struct tm& localTime,
                         int milliseconds) {
  char time[64];
  const size_t length = strftime(time, sizeof(time), "%FT%H-%M-%S-", &localTime);
  char millis[8];
  snprintf(millis, sizeof(millis), "%03d", milliseconds);
  return prefix + "-V" + buildNumber + "-" + std::string(time, length) + millis + ".dmp";
}

}  // namespace CrashReports
}  // namespace Drel

void InstallCrashReporter(const char* filenamePrefix) {
  Drel::CrashReports::InstallNativeSignalHandlers();
  Drel::CrashReports::InstallGoogleBreakpad(filenamePrefix != nullptr ? filenamePrefix : "");
}

void UninstallCrashReporter() {
  Drel::CrashReports::UninstallGoogleBreakpad();
  Drel::CrashReports::UninstallNativeSignalHandlers();
}
