#include "drel/util/logging/quenorLogger.h"

#include <unistd.h>

#include <cerrno>

#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Util {

namespace {
const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
  }
  return "?";
}
}  // namespace

QuenorLogger::QuenorLogger(const std::string& processName, int fd) : _processName(processName), _fd(fd) {}

void QuenorLogger::Log(LogLevel level, const char* channel, const char* eventName, const char* text) {
  std::string line = _processName;
  line += ' ';
  line += LevelName(level);
  if (channel != nullptr && channel[0] != '\0') {
    line += " [";
    line += channel;
    line += ']';
  }
  line += ' ';
  line += eventName;
  line += ' ';
  line += text;
  line += '\n';
  WriteLine(line);
}

void QuenorLogger::LogEvent(LogLevel level, const std::string& eventName, const std::string (&slots)[8]) {
  // Names and values come from outside (a command line, a peer): escaped,
  // neither can end the line or its quoted field and so forge a record.
  std::string line =
      _processName + (level == LogLevel::Error ? " EVENT_ERROR " : " EVENT ") + TLM::EscapeQuoted(eventName);
  for (const std::string& slot : slots) {
    line += " \"";
    line += TLM::EscapeQuoted(slot);
    line += '"';
  }
  line += '\n';
  WriteLine(line);
}

void QuenorLogger::Flush() { fsync(_fd); }

void QuenorLogger::WriteLine(const std::string& line) {
  // One write per line keeps lines of concurrent threads and processes whole.
  std::lock_guard<std::mutex> lock(_mutex);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(_fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace Util
}  // namespace Drel
