// Crash reporting of a long-running process: a fatal signal (SIGILL, SIGABRT,
// SIGBUS, SIGFPE, SIGSEGV) or a SIGQUIT writes a minidump into a file that
// was prepared at installation, "<prefix>-V<build>-<start time>.dmp" in the
// application data folder "cache/crashDumps"; the crash is logged, reported
// as the analytics event "robot.crash" and its dump path written into the
// crash marker "/run/drel-crash-log" when that file exists. The OS crash
// daemon is then asked for a tombstone and the signal takes its normal
// course.
#pragma once

#include <ctime>
#include <string>

// First thing in main: installs the handlers and prepares the dump file.
void InstallCrashReporter(const char* filenamePrefix);
// Last thing in main, before sync() and exit: removes the handlers, and the
// prepared file when nothing was written into it.
void UninstallCrashReporter();

namespace Drel {
namespace CrashReports {

// The build number of a version text: the last run of decimal digits in its
// first whitespace-separated word ("" when it has none).
std::string BuildNumberFromVersionText(const std::string& versionText);
// The dump file name of a process started at the given local time.
std::string DumpFileName(const std::string& prefix, const std::string& buildNumber, const struct tm& localTime,
                         int milliseconds);

}  // namespace CrashReports
}  // namespace Drel
