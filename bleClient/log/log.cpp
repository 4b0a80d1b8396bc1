/*
 * Formats printf-style messages and hands them to the Android log. The level functions pass their
 * arguments to __log_vprint, which formats into a stack buffer and calls __log_write, which adds
 * the shared tag. The settings are atomics and the tag sits behind a mutex, so they can change
 * while other threads log.
 */
#include "bleClient/log/log.h"

#include <android/log.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bleClient/log/stringUtils.h"

namespace {

constexpr size_t kTagSize = 64;
constexpr size_t kLineSize = 1024;

std::atomic<int> sMinPriority{ANDROID_LOG_VERBOSE};
std::atomic<bool> sUseAndroidLogging{true};

// Set and read on any thread: writers take a copy under the lock.
std::mutex sTagMutex;
char sTag[kTagSize] = "";

}  // namespace

void __log_write(int priority, const char* text) {
  // Tested here as well because callers can reach this function without going through
  // __log_vprint.
  if (priority < sMinPriority) return;
  char tag[kTagSize];
  {
    std::lock_guard<std::mutex> lock(sTagMutex);
    if (sTag[0] == '\0') strlcpy(sTag, "app", sizeof(sTag));
    // The private copy lets the system call below run after the lock is released.
    std::memcpy(tag, sTag, sizeof(tag));
  }
  __android_log_write(priority, tag, text);
}

void __log_vprint(int priority, const char* format, va_list args) {
  // Leaving before vsnprintf spares a suppressed message the cost of formatting.
  if (priority < sMinPriority) return;
  char line[kLineSize];
  vsnprintf(line, sizeof(line), format, args);
  __log_write(priority, line);
}

#define DREL_DEFINE_LOG_FUNCTION(name, priority) \
  extern "C" void name(const char* format, ...) { \
    va_list args;                                 \
    va_start(args, format);                       \
    __log_vprint(priority, format, args);         \
    va_end(args);                                 \
  }

DREL_DEFINE_LOG_FUNCTION(logv, ANDROID_LOG_VERBOSE)
DREL_DEFINE_LOG_FUNCTION(logd, ANDROID_LOG_DEBUG)
DREL_DEFINE_LOG_FUNCTION(logi, ANDROID_LOG_INFO)
DREL_DEFINE_LOG_FUNCTION(logw, ANDROID_LOG_WARN)
DREL_DEFINE_LOG_FUNCTION(loge, ANDROID_LOG_ERROR)

extern "C" void setAndroidLoggingTag(const char* tag) {
  std::lock_guard<std::mutex> lock(sTagMutex);
  // strlcpy takes strlen of its source, so null has to be replaced first.
  strlcpy(sTag, tag != nullptr ? tag : "", sizeof(sTag));
}
extern "C" void setMinLogLevel(int priority) { sMinPriority = priority; }
extern "C" int getMinLogLevel(void) { return sMinPriority; }
extern "C" void enableAndroidLogging(bool enable) { sUseAndroidLogging = enable; }
extern "C" bool isUsingAndroidLogging(void) { return sUseAndroidLogging; }
