// The SDK's log: entries of the form "source:event:key=value,key=value".
// Values given as sensitive are written as "<redacted>", so codes, tokens and
// credentials never reach a log line.
#pragma once

#include <functional>
#include <mutex>
#include <sstream>
#include <string>

namespace alexaClientSDK {

enum class LogLevel { DEBUG9 = 0, DEBUG0 = 1, INFO = 2, WARN = 3, ERROR = 4, CRITICAL = 5, NONE = 6 };

const char* logLevelName(LogLevel level);

class LogEntry {
 public:
  LogEntry(const std::string& source, const std::string& event);

  LogEntry& d(const std::string& key, const std::string& value);
  LogEntry& d(const std::string& key, const char* value);
  LogEntry& d(const std::string& key, bool value);
  template <typename Number>
  LogEntry& d(const std::string& key, Number value) {
    return d(key, std::to_string(value));
  }
  // Records that the key was there without writing its value.
  LogEntry& sensitive(const std::string& key, const std::string& value);
  LogEntry& m(const std::string& message);

  const std::string& c_str() const { return _text; }
  const std::string& text() const { return _text; }

 private:
  void appendKey(const std::string& key);
  std::string _text;
  bool _hasMetadata = false;
};

// Writes entries at or above its level. The console logger writes to standard
// error unless a sink is set (tests and the host program capture lines).
class Logger {
 public:
  using Sink = std::function<void(LogLevel, const std::string&)>;
  explicit Logger(LogLevel level) : _level(level) {}

  bool shouldLog(LogLevel level) const { return level >= _level && level != LogLevel::NONE; }
  void setLevel(LogLevel level) { _level = level; }
  LogLevel level() const { return _level; }
  void log(LogLevel level, const LogEntry& entry);
  // Empty sink: back to standard error.
  void setSink(Sink sink);

 private:
  LogLevel _level;
  std::mutex _mutex;
  Sink _sink;
};

Logger& getConsoleLogger();

}  // namespace alexaClientSDK

#define ACSDK_LOG_AT(level, entry)                                                          \
  do {                                                                                      \
    auto& acsdkLogger_ = ::alexaClientSDK::getConsoleLogger();                              \
    if (acsdkLogger_.shouldLog(level)) acsdkLogger_.log(level, entry);                      \
  } while (false)
#define acsdkDebug(entry) ACSDK_LOG_AT(::alexaClientSDK::LogLevel::DEBUG0, entry)
#define acsdkInfo(entry) ACSDK_LOG_AT(::alexaClientSDK::LogLevel::INFO, entry)
#define acsdkWarn(entry) ACSDK_LOG_AT(::alexaClientSDK::LogLevel::WARN, entry)
#define acsdkError(entry) ACSDK_LOG_AT(::alexaClientSDK::LogLevel::ERROR, entry)
#define acsdkCritical(entry) ACSDK_LOG_AT(::alexaClientSDK::LogLevel::CRITICAL, entry)
