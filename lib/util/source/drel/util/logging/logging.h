// Logging of named events: every event has a dotted name, a level and, for
// info and debug, a channel. The text is formatted into 1024 bytes first.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <utility>
#include <vector>

namespace Drel {
namespace Util {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// Extra key-value pairs of an event; every caller passes an empty list.
using KVPairs = std::vector<std::pair<const char*, const char*>>;

constexpr size_t kMaxLogTextLength = 1024;

// Plain forms: they go to the logger provider only (no trace mirror, no error
// flag). The formatted text is cut to kMaxLogTextLength - 1 bytes.
void sErrorF(const char* eventName, const KVPairs& keyValues, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void sWarningF(const char* eventName, const KVPairs& keyValues, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void sChanneledInfoF(const char* channel, const char* eventName, const KVPairs& keyValues,
                     const char* format, ...) __attribute__((format(printf, 4, 5)));
void sChanneledDebugF(const char* channel, const char* eventName, const KVPairs& keyValues,
                      const char* format, ...) __attribute__((format(printf, 4, 5)));
void sErrorV(const char* eventName, const KVPairs& keyValues, const char* format, va_list args);
void sWarningV(const char* eventName, const KVPairs& keyValues, const char* format, va_list args);
void sChanneledInfoV(const char* channel, const char* eventName, const KVPairs& keyValues,
                     const char* format, va_list args);
void sChanneledDebugV(const char* channel, const char* eventName, const KVPairs& keyValues,
                      const char* format, va_list args);
void sError(const char* eventName, const KVPairs& keyValues, const char* text);

// The process's error flag, raised after every logged error of the macros below.
void sSetErrG();
bool sGetErrG();
void sClearErrG();
extern bool _errBreakOnError;
void sDebugBreakOnError();

bool sVerifyFailedReturnFalse(const char* file, int line, const char* eventName,
                              const char* format, ...) __attribute__((format(printf, 4, 5)));
inline bool sVerifySucceededReturnTrue() { return true; }

void sDumpCallstack(const char* name);
void sLogFlush();

// The trace-log mirror: when set, every event of the LOG_* macros is also
// handed here with its source location (debug events only go here).
// debugWanted, when given, tells whether the mirror records debug events
// now; while it says no, and while no mirror is set, LOG_DEBUG does not even
// evaluate its arguments (debug events on hot paths then cost a check).
using TraceLogHook = void (*)(LogLevel level, const char* file, int line, const char* function,
                              const char* eventName, const char* text);
using TraceDebugWanted = bool (*)();
void SetTraceLogHook(TraceLogHook hook, TraceDebugWanted debugWanted = nullptr);
TraceLogHook GetTraceLogHook();
bool sDebugEventsWanted();

// Used by the macros: format once, mirror, log.
void sLogEventF(LogLevel level, const char* file, int line, const char* function,
                const char* channel, const char* eventName, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

}  // namespace Util
}  // namespace Drel

#define LOG_ERROR(eventName, ...) \
  ::Drel::Util::sLogEventF(::Drel::Util::LogLevel::Error, __FILE__, __LINE__, __func__, nullptr, eventName, __VA_ARGS__)
#define LOG_WARNING(eventName, ...) \
  ::Drel::Util::sLogEventF(::Drel::Util::LogLevel::Warning, __FILE__, __LINE__, __func__, nullptr, eventName, __VA_ARGS__)
#define LOG_INFO(channel, eventName, ...) \
  ::Drel::Util::sLogEventF(::Drel::Util::LogLevel::Info, __FILE__, __LINE__, __func__, channel, eventName, __VA_ARGS__)
#define LOG_DEBUG(channel, eventName, ...)                                                                      \
  do {                                                                                                         \
    if (::Drel::Util::sDebugEventsWanted()) {                                                                  \
      ::Drel::Util::sLogEventF(::Drel::Util::LogLevel::Debug, __FILE__, __LINE__, __func__, channel, eventName, \
                               __VA_ARGS__);                                                                   \
    }                                                                                                          \
  } while (false)

// VERIFY logs "VERIFY(expr): " and yields false; the caller decides what to do.
#define DREL_VERIFY(expr, eventName, ...)                                                        \
  ((expr) ? ::Drel::Util::sVerifySucceededReturnTrue()                                          \
          : ::Drel::Util::sVerifyFailedReturnFalse(__FILE__, __LINE__, eventName, "VERIFY(%s): " \
                                                   __VA_ARGS__))
#define DREL_VERIFY_EXPR(expr, eventName) \
  ((expr) ? true : ::Drel::Util::sVerifyFailedReturnFalse(__FILE__, __LINE__, eventName, "VERIFY(%s)", #expr))

// ASSERT logs the expression, dumps the call stack, flushes, and goes on.
#define DREL_ASSERT(expr)                                                            \
  do {                                                                               \
    if (!(expr)) {                                                                   \
      ::Drel::Util::sErrorF("Assert", {}, "Assertion Failed: %s", #expr);            \
      ::Drel::Util::sDumpCallstack("AssertCallstack");                               \
      ::Drel::Util::sLogFlush();                                                     \
    }                                                                                \
  } while (0)
