/*
 * Formats log events into fixed buffers on the stack and hands them to the installed provider. The
 * plain functions go through EmitV straight to Emit, which applies the channel filter. sLogEventF
 * and failed verifies go through TraceAndEmit instead, which first calls the trace hook and also
 * raises the error flag. The provider, the hook and the flag are process-wide state.
 */
#include "drel/util/logging/logging.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "drel/util/logging/channelFilter.h"
#include "drel/util/logging/loggerProvider.h"

namespace Drel {
namespace Util {

// Held without ownership: nothing here deletes the provider, so whoever installs one must keep it
// alive while events may still be logged.
ILoggerProvider* gLoggerProvider = nullptr;
IEventProvider* gEventProvider = nullptr;
// Read only by sLogEventF; errors from sErrorF or a failed verify do not trap.
bool _errBreakOnError = false;

namespace {

std::atomic<bool> sErrG{false};
std::atomic<TraceLogHook> sTraceHook{nullptr};
std::atomic<TraceDebugWanted> sTraceDebugWanted{nullptr};

void Emit(LogLevel level, const char* channel, const char* eventName, const char* text) {
  ILoggerProvider* provider = gLoggerProvider;
  if (provider == nullptr) {
    return;
  }
  // The filter covers Info alone, so errors and warnings get through whatever channels are
  // switched off.
  if (level == LogLevel::Info && !provider->IsChannelEnabled(channel)) {
    return;
  }
  provider->Log(level, channel, eventName ? eventName : "", text);
}

void EmitV(LogLevel level, const char* channel, const char* eventName, const char* format, va_list args) {
  char text[kMaxLogTextLength];
  // Text longer than the buffer is cut, still with its closing NUL. args is used up here, so the
  // caller may only va_end it.
  vsnprintf(text, sizeof(text), format, args);
  Emit(level, channel, eventName, text);
}

}  // namespace

void ILoggerProvider::SetFilter(std::shared_ptr<const ChannelFilter> filter) { _filter = std::move(filter); }

bool ILoggerProvider::IsChannelEnabled(const char* channel) const {
  // A null channel is looked up as the empty name. Setting a null filter opens all channels again.
  return !_filter || _filter->IsChannelEnabled(channel ? channel : "");
}

// A macro because va_start must run in the variadic function itself. It relies on parameters named
// format and eventName, and declares args, so it fits once in a scope.
#define DREL_FORWARD_V(level, channel)                 \
  va_list args;                                        \
  va_start(args, format);                              \
  EmitV(level, channel, eventName, format, args);      \
  va_end(args)

void sErrorF(const char* eventName, const KVPairs&, const char* format, ...) {
  DREL_FORWARD_V(LogLevel::Error, nullptr);
}
void sWarningF(const char* eventName, const KVPairs&, const char* format, ...) {
  DREL_FORWARD_V(LogLevel::Warning, nullptr);
}
void sChanneledInfoF(const char* channel, const char* eventName, const KVPairs&, const char* format, ...) {
  DREL_FORWARD_V(LogLevel::Info, channel);
}
// Reaches the provider: the cut-off for debug events sits in TraceAndEmit, which is not on this
// path.
void sChanneledDebugF(const char* channel, const char* eventName, const KVPairs&, const char* format, ...) {
  DREL_FORWARD_V(LogLevel::Debug, channel);
}
#undef DREL_FORWARD_V

void sErrorV(const char* eventName, const KVPairs&, const char* format, va_list args) {
  EmitV(LogLevel::Error, nullptr, eventName, format, args);
}
void sWarningV(const char* eventName, const KVPairs&, const char* format, va_list args) {
  EmitV(LogLevel::Warning, nullptr, eventName, format, args);
}
void sChanneledInfoV(const char* channel, const char* eventName, const KVPairs&, const char* format, va_list args) {
  EmitV(LogLevel::Info, channel, eventName, format, args);
}
void sChanneledDebugV(const char* channel, const char* eventName, const KVPairs&, const char* format, va_list args) {
  EmitV(LogLevel::Debug, channel, eventName, format, args);
}
void sError(const char* eventName, const KVPairs& keyValues, const char* text) {
  // The text goes in as an argument, so a percent sign in it is not read as a format directive.
  sErrorF(eventName, keyValues, "%s", text);
}

// Relaxed order is enough because the flag stands alone and publishes no other data. It stays up
// until sClearErrG.
void sSetErrG() { sErrG.store(true, std::memory_order_relaxed); }
bool sGetErrG() { return sErrG.load(std::memory_order_relaxed); }
void sClearErrG() { sErrG.store(false, std::memory_order_relaxed); }

void sDebugBreakOnError() {
  // Only meaningful under a debugger; without one the trap would end the process.
  raise(SIGTRAP);
}

namespace {

// The mirrored path shared by the event macros and failed verifies: the trace
// log sees every level, the logger all but debug, and errors raise the flag.
void TraceAndEmit(LogLevel level, const char* file, int line, const char* function, const char* channel,
                  const char* eventName, const char* text) {
  // Loaded once, so a hook removed by another thread between the test and the call cannot turn
  // into a null call. A hook just replaced may still get one more event.
  if (TraceLogHook hook = sTraceHook.load()) {
    hook(level, file, line, function, eventName, text);
  }
  if (level == LogLevel::Debug) {
    return;  // debug events live in the trace log only
  }
  Emit(level, channel, eventName, text);
  // Raised even when no provider is installed, since Emit then returns without logging.
  if (level == LogLevel::Error) {
    sSetErrG();
  }
}

}  // namespace

// The constant false lets a failed check serve as the value of an expression. The function name
// passed to the hook is empty, as the caller supplies none.
bool sVerifyFailedReturnFalse(const char* file, int line, const char* eventName, const char* format, ...) {
  char text[kMaxLogTextLength];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  TraceAndEmit(LogLevel::Error, file, line, "", nullptr, eventName, text);
  return false;
}

void sDumpCallstack(const char* name) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  char header[256];
  const int len = snprintf(header, sizeof(header), "%s: %d frames\n", name ? name : "Callstack", count);
  if (len > 0) {
    ssize_t ignored = write(STDERR_FILENO, header, static_cast<size_t>(len));
    (void)ignored;
  }
  // Writes straight to the descriptor without calling malloc, unlike backtrace_symbols, so it
  // still works when the heap is damaged.
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void sLogFlush() {
  if (ILoggerProvider* provider = gLoggerProvider) {
    provider->Flush();
  }
}

// A null hook switches tracing off, and debugWanted then has no effect. A null debugWanted with a
// hook means all debug events are wanted.
void SetTraceLogHook(TraceLogHook hook, TraceDebugWanted debugWanted) {
  sTraceDebugWanted.store(debugWanted);
  sTraceHook.store(hook);
}

bool sDebugEventsWanted() {
  if (sTraceHook.load(std::memory_order_relaxed) == nullptr) {
    return false;
  }
  const TraceDebugWanted wanted = sTraceDebugWanted.load(std::memory_order_relaxed);
  return wanted == nullptr || wanted();
}
TraceLogHook GetTraceLogHook() { return sTraceHook.load(); }

void sLogEventF(LogLevel level, const char* file, int line, const char* function, const char* channel,
                const char* eventName, const char* format, ...) {
  char text[kMaxLogTextLength];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  TraceAndEmit(level, file, line, function, channel, eventName, text);
  // Comes after the event has gone to the hook and the provider, so the message is handed over
  // before the trap stops the process.
  if (level == LogLevel::Error && _errBreakOnError) {
    sDebugBreakOnError();
  }
}

}  // namespace Util
}  // namespace Drel
