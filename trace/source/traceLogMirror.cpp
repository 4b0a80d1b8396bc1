/*
 * Copies log events into LTTng tracepoints through the logging library's trace-log hook.
 * Installing registers two functions together, one that fires the tracepoint for an event's level
 * and one that tells whether debug events are wanted. No state is kept here: the registered hook
 * itself shows whether the mirror is installed.
 */
#include "drel/trace/traceLogMirror.h"

#include "drel/trace/drelUstLogTp.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Trace {
namespace {

const char* OrEmpty(const char* text) { return text ? text : ""; }

void MirrorToTraceLog(Util::LogLevel level, const char* file, int line, const char* function,
                      const char* eventName, const char* text) {
  file = OrEmpty(file);
  function = OrEmpty(function);
  eventName = OrEmpty(eventName);
  text = OrEmpty(text);
  // The event name is a macro token, not a runtime value, so each level needs its own call. A
  // level without a case is dropped.
  switch (level) {
    case Util::LogLevel::Error:
      lttng_ust_tracepoint(drel_ust_log, error, file, line, function, eventName, text);
      break;
    case Util::LogLevel::Warning:
      lttng_ust_tracepoint(drel_ust_log, warning, file, line, function, eventName, text);
      break;
    case Util::LogLevel::Info:
      lttng_ust_tracepoint(drel_ust_log, info, file, line, function, eventName, text);
      break;
    case Util::LogLevel::Debug:
      lttng_ust_tracepoint(drel_ust_log, debug, file, line, function, eventName, text);
      break;
  }
}

// Debug events are formatted only while a session records them.
bool DebugEventsTraced() { return lttng_ust_tracepoint_enabled(drel_ust_log, debug); }

}  // namespace

void InstallTraceLogMirror() { Util::SetTraceLogHook(&MirrorToTraceLog, &DebugEventsTraced); }

void RemoveTraceLogMirror() {
  if (Util::GetTraceLogHook() == &MirrorToTraceLog) {
    Util::SetTraceLogHook(nullptr);
  }
}

}  // namespace Trace
}  // namespace Drel
