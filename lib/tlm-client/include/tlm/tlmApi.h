// The exported interface of libTLM, the analytics event library. A host
// process loads it to record events; these functions are all it offers.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#define TLM_EXPORT __attribute__((visibility("default")))

typedef int TLMLogLevel;
enum : int {
  TLMLogLevelDebug = 0,
  TLMLogLevelInfo = 1,
  TLMLogLevelEvent = 2,
  TLMLogLevelWarn = 3,
  TLMLogLevelError = 4,
  // A minimum that no level passes.
  TLMLogLevelNone = 5,
};

// The library makes the same local appender for every mode; 2 is the default.
typedef int TLMLocalLoggerMode;
enum : int { TLMLocalLoggerModeDefault = 2 };

using TLMStringMap = std::map<std::string, std::string>;
using TLMKeyValuePairs = std::vector<std::pair<const char*, const char*>>;

extern "C" {
TLM_EXPORT extern int TLMNetworkingDisabled;
TLM_EXPORT extern int TLM_AssertionEnabled;
}

// Levels and names.
TLM_EXPORT TLMLogLevel TLMLogLevelNameToEnum(const std::string& name);
TLM_EXPORT void getTLMLogLevelName(TLMLogLevel level, std::string& out);
TLM_EXPORT void getTLMTimeString(std::string& out);

// Checks and per-name levels of the local output.
TLM_EXPORT bool _TLM_IsEventEnabledForLevel(const char* eventName, TLMLogLevel level);
TLM_EXPORT TLMLogLevel _TLM_GetLevel(const char* eventName);
TLM_EXPORT void _TLM_SetLevel(const char* eventName, TLMLogLevel level);
TLM_EXPORT void _TLM_ClearSetLevels();

// Logging. _TLM_Log takes key and value strings in pairs, ended by a null.
TLM_EXPORT void _TLM_Log(TLMLogLevel level, const char* eventName, const char* value, const char* file,
                         const char* function, int line, ...);
TLM_EXPORT void _TLM_Logf(TLMLogLevel level, const char* eventName, const char* format, const char* file,
                          const char* function, int line, ...) __attribute__((format(printf, 3, 7)));
TLM_EXPORT void _TLM_LogKv(TLMLogLevel level, const char* eventName, const char* value, const TLMKeyValuePairs& pairs);
TLM_EXPORT void _TLM_LogKvMap(TLMLogLevel level, const char* eventName, const char* value, const TLMStringMap& data);
TLM_EXPORT void _TLM_LogInternal(TLMLogLevel level, const char* eventName, const char* value, const char* file,
                                 const char* function, int line, TLMStringMap* data);

// For hosts.
TLM_EXPORT void getTLMGlobalsAndDataString(const TLMStringMap* globals, const TLMStringMap* data, std::string& out);
TLM_EXPORT void SetTLMLocalLoggerMode(TLMLocalLoggerMode mode);
TLM_EXPORT const char* TLMGetLogDir();

// Record appender controls; networking is disabled while any reason bit is set.
TLM_EXPORT void TLMForceFlushNow();
TLM_EXPORT void TLMForceFlushWithCallback(const std::function<void(bool, std::string)>& callback);
TLM_EXPORT void TLMPauseUploadingToServer(bool paused);
TLM_EXPORT void TLMEnableNetwork(int reasons);
TLM_EXPORT void TLMDisableNetwork(int reasons);

// Set-up and tear-down; every argument may be null.
TLM_EXPORT void TLMConfigure(const char* configPath, const char* logDir, const char* gameLogDir);
TLM_EXPORT void TLMClose();

// Thread-specific storage used by the dispatcher.
TLM_EXPORT void _setThreadLocalUInt32(pthread_key_t key, uint32_t value);
TLM_EXPORT uint32_t _getThreadLocalUInt32(pthread_key_t key, uint32_t value);
TLM_EXPORT void _freeRevisionNumberKey(void* block);
TLM_EXPORT TLMStringMap* _getThreadLocalCopyOfTLMGlobals();
TLM_EXPORT void _setThreadLocalCopyOfTLMGlobals(TLMStringMap* copy);
TLM_EXPORT void _freeTLMGlobals(TLMStringMap* copy);
