// Mirrors the log events of the LOG_* macros into the trace log
// (provider drel_ust_log), at the event's level with its source location.
#pragma once

namespace Drel {
namespace Trace {

// Call once at process start, after the logger is set up; idempotent.
void InstallTraceLogMirror();
// Stops the mirror when it is the installed trace-log hook.
void RemoveTraceLogMirror();

}  // namespace Trace
}  // namespace Drel
