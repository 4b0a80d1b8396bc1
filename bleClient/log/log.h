// printf-style logging over the Android system log with a process-wide tag
// and minimum priority (2 verbose, 3 debug, 4 info, 5 warning, 6 error).
// The C functions are exported under their bare names for any language.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void logv(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logd(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logi(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logw(const char* format, ...) __attribute__((format(printf, 1, 2)));
void loge(const char* format, ...) __attribute__((format(printf, 1, 2)));

// At most 63 characters are kept. An empty tag becomes "app" at the first write.
void setAndroidLoggingTag(const char* tag);
void setMinLogLevel(int priority);
int getMinLogLevel(void);
// Only stored and read back: writing does not depend on it.
void enableAndroidLogging(bool enable);
bool isUsingAndroidLogging(void);

#ifdef __cplusplus
}

// Lines longer than 1023 characters are cut.
void __log_vprint(int priority, const char* format, va_list args);
void __log_write(int priority, const char* text);
#endif
