// The process logger: one line per event on standard error,
//   "<process> <LEVEL> [<channel>] <event> <text>".
// Analytics events are written as "<process> EVENT <name> s1..s4 i1..i4",
// each value in double quotes; the name and the values are escaped as
// TLM::EscapeQuoted does.
#pragma once

#include <mutex>
#include <string>

#include "drel/util/logging/loggerProvider.h"

namespace Drel {
namespace Util {

class QuenorLogger : public ILoggerProvider, public IEventProvider {
 public:
  explicit QuenorLogger(const std::string& processName, int fd = 2);

  void Log(LogLevel level, const char* channel, const char* eventName, const char* text) override;
  void LogEvent(LogLevel level, const std::string& eventName, const std::string (&slots)[8]) override;
  void Flush() override;

 private:
  void WriteLine(const std::string& line);

  std::string _processName;
  int _fd;
  std::mutex _mutex;
};

}  // namespace Util
}  // namespace Drel
