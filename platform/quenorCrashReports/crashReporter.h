// Crash reporting of the long-running processes: installed first thing in
// main with the process name as the dump-file prefix, removed last.
//
// For now these do nothing: the minidump writer and the native fatal-signal
// handlers land with the crash reporter itself, which replaces these inline
// bodies with its own definitions. Callers already call them in their place.
#pragma once

inline void InstallCrashReporter(const char* /*filenamePrefix*/) {}
inline void UninstallCrashReporter() {}
