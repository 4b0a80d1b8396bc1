// Test helpers: a logger that keeps every event, and a temporary system root.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "drel/util/logging/loggerProvider.h"

namespace Drel {
namespace Testing {

struct CapturedLog {
  Util::LogLevel level;
  std::string channel;
  std::string eventName;
  std::string text;
};

struct CapturedEvent {
  Util::LogLevel level;
  std::string eventName;
  std::vector<std::string> slots;
};

// Installs itself as gLoggerProvider and gEventProvider for its lifetime and
// puts the previous ones back afterwards.
class CaptureLogger : public Util::ILoggerProvider, public Util::IEventProvider {
 public:
  CaptureLogger();
  ~CaptureLogger() override;

  void Log(Util::LogLevel level, const char* channel, const char* eventName, const char* text) override;
  void LogEvent(Util::LogLevel level, const std::string& eventName, const std::string (&slots)[8]) override;

  std::vector<CapturedLog> Logs() const;
  std::vector<CapturedEvent> Events() const;
  // Number of logs with this event name (and, when given, this level).
  size_t Count(const std::string& eventName) const;
  size_t Count(const std::string& eventName, Util::LogLevel level) const;
  bool HasText(const std::string& eventName, const std::string& text) const;
  // The text of the first log with this event name, "" when there is none.
  std::string TextOf(const std::string& eventName) const;
  void Clear();

 private:
  mutable std::mutex _mutex;
  std::vector<CapturedLog> _logs;
  std::vector<CapturedEvent> _events;
  Util::ILoggerProvider* _previousLogger;
  Util::IEventProvider* _previousEvents;
};

// A fresh temporary folder used as DREL_SYSROOT, with DREL_APPDATA inside it
// ("<root>/appdata"); both variables are restored and the folder removed at
// the end.
class ScopedSysRoot {
 public:
  ScopedSysRoot();
  ~ScopedSysRoot();

  const std::string& Root() const { return _root; }
  // Path under the root; creates the parent folders when makeParents is set.
  std::string Path(const std::string& absolutePath, bool makeParents = true) const;
  // Writes a file under the root (parents created).
  void WriteFile(const std::string& absolutePath, const std::string& contents) const;

 private:
  std::string _root;
  std::string _oldSysRoot, _oldAppData;
  bool _hadSysRoot, _hadAppData;
};

}  // namespace Testing
}  // namespace Drel
