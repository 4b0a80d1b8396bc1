// The exported interface of libTLM, the analytics event library. A host
// process loads it to record events; these functions are all it offers, each
// with C linkage, so a host may also find them by name (dlsym, ctypes). The
// first half is plain C; the functions that take standard C++ types follow.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define TLM_EXPORT __attribute__((visibility("default")))

typedef int TLMLogLevel;
enum {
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
enum { TLMLocalLoggerModeDefault = 2 };

#ifdef __cplusplus
extern "C" {
#endif

TLM_EXPORT extern int TLMNetworkingDisabled;
TLM_EXPORT extern int TLM_AssertionEnabled;

// Checks and per-name levels of the local output.
TLM_EXPORT bool _TLM_IsEventEnabledForLevel(const char* eventName, TLMLogLevel level);
TLM_EXPORT TLMLogLevel _TLM_GetLevel(const char* eventName);
TLM_EXPORT void _TLM_SetLevel(const char* eventName, TLMLogLevel level);
TLM_EXPORT void _TLM_ClearSetLevels(void);

// Logging. _TLM_Log takes key and value strings in pairs, ended by a null.
TLM_EXPORT void _TLM_Log(TLMLogLevel level, const char* eventName, const char* value, const char* file,
                         const char* function, int line, ...);
TLM_EXPORT void _TLM_Logf(TLMLogLevel level, const char* eventName, const char* format, const char* file,
                          const char* function, int line, ...) __attribute__((format(printf, 3, 7)));

// For hosts.
TLM_EXPORT void SetTLMLocalLoggerMode(TLMLocalLoggerMode mode);
TLM_EXPORT const char* TLMGetLogDir(void);

// Record appender controls; networking is disabled while any reason bit is set.
TLM_EXPORT void TLMForceFlushNow(void);
TLM_EXPORT void TLMPauseUploadingToServer(bool paused);
TLM_EXPORT void TLMEnableNetwork(int reasons);
TLM_EXPORT void TLMDisableNetwork(int reasons);

// Set-up and tear-down; every argument may be null. Close writes out every
// record logged before it.
TLM_EXPORT void TLMConfigure(const char* configPath, const char* logDir, const char* gameLogDir);
TLM_EXPORT void TLMClose(void);

// Run globals, attached to every event and kept in "thisRun.tlmGlobals".
TLM_EXPORT void _TLM_SetGlobal(const char* key, const char* value);
TLM_EXPORT unsigned _TLM_GetGlobalsForLastRunAsJsonString(char* buffer, unsigned size);
TLM_EXPORT void _TLM_ClearGlobals(void);
TLM_EXPORT void _TLM_ReportCrashForLastAppRun(const char* apprun);

// Thread-specific storage used by the dispatcher.
TLM_EXPORT void _setThreadLocalUInt32(pthread_key_t key, uint32_t value);
TLM_EXPORT uint32_t _getThreadLocalUInt32(pthread_key_t key, uint32_t value);
TLM_EXPORT void _freeRevisionNumberKey(void* block);

#ifdef __cplusplus
}  // extern "C"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using TLMStringMap = std::map<std::string, std::string>;
using TLMKeyValuePairs = std::vector<std::pair<const char*, const char*>>;

namespace Drel {
namespace Tlm {
class TlmGameLogAppender;
}
}  // namespace Drel

// The host's facts, handed over once by TLMNativeInit; the library owns it.
namespace TLM {
class ITLMPlatform {
 public:
  virtual ~ITLMPlatform() = default;
  virtual const char* GetAppVersion() const = 0;
  virtual const char* GetAppRunId() const = 0;
  virtual const char* GetUnitId() const = 0;
  virtual const char* GetDeviceModel() const = 0;
  virtual const char* GetOsVersion() const = 0;
  virtual const char* GetPhoneId() const = 0;
  virtual const char* GetPlatformName() const = 0;
  virtual const char* GetFreeDiskSpace() const = 0;
  virtual const char* GetTotalDiskSpace() const = 0;
  virtual const char* GetBatteryLevel() const = 0;
  virtual const char* GetBatteryState() const = 0;
  virtual const TLMStringMap& GetStartupEvents() const = 0;
  virtual const TLMStringMap& GetStartupGlobals() const = 0;
};
}  // namespace TLM

// The rest takes standard C++ types, still under C linkage (unmangled names).
extern "C" {

// Levels and names.
TLM_EXPORT TLMLogLevel TLMLogLevelNameToEnum(const std::string& name);
TLM_EXPORT void getTLMLogLevelName(TLMLogLevel level, std::string& out);
TLM_EXPORT void getTLMTimeString(std::string& out);

TLM_EXPORT void _TLM_LogKv(TLMLogLevel level, const char* eventName, const char* value, const TLMKeyValuePairs& pairs);
TLM_EXPORT void _TLM_LogKvMap(TLMLogLevel level, const char* eventName, const char* value, const TLMStringMap& data);
TLM_EXPORT void _TLM_LogInternal(TLMLogLevel level, const char* eventName, const char* value, const char* file,
                                 const char* function, int line, TLMStringMap* data);

TLM_EXPORT void getTLMGlobalsAndDataString(const TLMStringMap* globals, const TLMStringMap* data, std::string& out);
TLM_EXPORT Drel::Tlm::TlmGameLogAppender* _TLM_GetGameLogAppender();
TLM_EXPORT void TLMForceFlushWithCallback(const std::function<void(bool, std::string)>& callback);

TLM_EXPORT void TLMSetArchiveLogConfig(const std::function<bool(const std::string& path)>& archive,
                                       const std::function<std::string(const std::string& path)>& unarchive,
                                       const std::string& archiveExtension);
TLM_EXPORT void TLMNativeInit(std::unique_ptr<const TLM::ITLMPlatform> platform, const char* product);
TLM_EXPORT const TLM::ITLMPlatform* TLMGetPlatform();

TLM_EXPORT void _TLM_GetGlobal(const char* key, std::string& out);
TLM_EXPORT void _TLM_GetGlobalsForThisRun(TLMStringMap& out);
TLM_EXPORT void _TLM_GetGlobalsForLastRun(TLMStringMap& out);

// The upload hook; the library's own only announces the body and accepts it.
// The library calls it by its dynamic symbol, so a host that defines (and
// exports) this name replaces it.
TLM_EXPORT bool tlmPostToServer(const std::string& url, const std::string& body, std::string& response);

TLM_EXPORT TLMStringMap* _getThreadLocalCopyOfTLMGlobals();
TLM_EXPORT void _setThreadLocalCopyOfTLMGlobals(TLMStringMap* copy);
TLM_EXPORT void _freeTLMGlobals(TLMStringMap* copy);

}  // extern "C"
#endif  // __cplusplus
