/*
 * Builds a log entry as one line of text and writes it to the sink, or to stderr when none is set.
 * A full entry reads source:event:key=value,key=value:message.
 */
#include "alexaClientSDK/logger.h"

#include <cstdio>

namespace alexaClientSDK {

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::DEBUG9: return "9";
    case LogLevel::DEBUG0: return "0";
    case LogLevel::INFO: return "I";
    case LogLevel::WARN: return "W";
    case LogLevel::ERROR: return "E";
    case LogLevel::CRITICAL: return "C";
    case LogLevel::NONE: break;
  }
  return "N";
}

LogEntry::LogEntry(const std::string& source, const std::string& event) : _text(source + ":" + event) {}

// The first key follows a colon and later ones a comma: source S and event E with a=1 and b=2 give
// "S:E:a=1,b=2".
void LogEntry::appendKey(const std::string& key) {
  _text += _hasMetadata ? "," : ":";
  _hasMetadata = true;
  _text += key;
  _text += '=';
}

LogEntry& LogEntry::d(const std::string& key, const std::string& value) {
  appendKey(key);
  _text += value;
  return *this;
}

LogEntry& LogEntry::d(const std::string& key, const char* value) { return d(key, std::string(value ? value : "")); }

LogEntry& LogEntry::d(const std::string& key, bool value) { return d(key, std::string(value ? "true" : "false")); }

// The value is left unnamed and never reaches the text; only the key shows that there was one.
LogEntry& LogEntry::sensitive(const std::string& key, const std::string&) {
  appendKey(key);
  _text += "<redacted>";
  return *this;
}

LogEntry& LogEntry::m(const std::string& message) {
  // Without metadata the doubled colon marks the empty place, so "S:E::hi" cannot be read as a
  // key.
  _text += _hasMetadata ? ":" : "::";
  _text += message;
  return *this;
}

void Logger::log(LogLevel level, const LogEntry& entry) {
  // Held during the sink's call, which keeps entries whole and in order. A sink must therefore not
  // log through the same Logger.
  std::lock_guard<std::mutex> lock(_mutex);
  if (_sink) {
    _sink(level, entry.text());
  } else {
    std::fprintf(stderr, "%s %s\n", logLevelName(level), entry.text().c_str());
  }
}

void Logger::setSink(Sink sink) {
  std::lock_guard<std::mutex> lock(_mutex);
  _sink = std::move(sink);
}

Logger& getConsoleLogger() {
  static Logger logger(LogLevel::INFO);
  return logger;
}

}  // namespace alexaClientSDK
