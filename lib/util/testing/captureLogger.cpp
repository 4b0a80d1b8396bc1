/*
 * Test helpers that stand in for process-wide state while they live. CaptureLogger installs itself
 * as the global log and event provider and stores what arrives under one mutex, which the query
 * methods also take, so other threads may log during a check. ScopedSysRoot points two environment
 * variables at a fresh temporary folder and puts the old values back at the end. Both restore what
 * they found, so nested instances have to end in reverse order.
 */
#include "drel/testing/captureLogger.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Drel {
namespace Testing {

CaptureLogger::CaptureLogger() : _previousLogger(Util::gLoggerProvider), _previousEvents(Util::gEventProvider) {
  Util::gLoggerProvider = this;
  Util::gEventProvider = this;
}

CaptureLogger::~CaptureLogger() {
  Util::gLoggerProvider = _previousLogger;
  Util::gEventProvider = _previousEvents;
}

void CaptureLogger::Log(Util::LogLevel level, const char* channel, const char* eventName, const char* text) {
  std::lock_guard<std::mutex> lock(_mutex);
  // A std::string must not be built from a null pointer, so null texts are stored as empty ones.
  _logs.push_back({level, channel ? channel : "", eventName ? eventName : "", text ? text : ""});
}

void CaptureLogger::LogEvent(Util::LogLevel level, const std::string& eventName, const std::string (&slots)[8]) {
  std::lock_guard<std::mutex> lock(_mutex);
  _events.push_back({level, eventName, std::vector<std::string>(std::begin(slots), std::end(slots))});
}

std::vector<CapturedLog> CaptureLogger::Logs() const {
  std::lock_guard<std::mutex> lock(_mutex);
  // The copy is made under the lock, so a caller can walk through it while logging goes on.
  return _logs;
}

std::vector<CapturedEvent> CaptureLogger::Events() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _events;
}

size_t CaptureLogger::Count(const std::string& eventName) const {
  std::lock_guard<std::mutex> lock(_mutex);
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& log : _logs) n += log.eventName == eventName;
  return n;
}

size_t CaptureLogger::Count(const std::string& eventName, Util::LogLevel level) const {
  std::lock_guard<std::mutex> lock(_mutex);
  size_t n = 0;
  for (const auto& log : _logs) n += log.eventName == eventName && log.level == level;
  return n;
}

bool CaptureLogger::HasText(const std::string& eventName, const std::string& text) const {
  std::lock_guard<std::mutex> lock(_mutex);
  for (const auto& log : _logs) {
    if (log.eventName == eventName && log.text == text) return true;
  }
  return false;
}

// Gives the text of the earliest matching entry. An empty result can also mean that nothing
// matched; Count tells the two apart.
std::string CaptureLogger::TextOf(const std::string& eventName) const {
  std::lock_guard<std::mutex> lock(_mutex);
  for (const auto& log : _logs) {
    if (log.eventName == eventName) return log.text;
  }
  return {};
}

void CaptureLogger::Clear() {
  std::lock_guard<std::mutex> lock(_mutex);
  _logs.clear();
  _events.clear();
}

namespace {
// The result separates a variable that was unset from one set to empty text, which RestoreEnv
// treats differently. The value is copied because a later setenv may invalidate the pointer from
// getenv.
bool SaveEnv(const char* name, std::string& out) {
  const char* value = getenv(name);
  if (value) out = value;
  return value != nullptr;
}
void RestoreEnv(const char* name, bool had, const std::string& value) {
  if (had) setenv(name, value.c_str(), 1);
  else unsetenv(name);
}
}  // namespace

ScopedSysRoot::ScopedSysRoot() {
  _hadSysRoot = SaveEnv("DREL_SYSROOT", _oldSysRoot);
  _hadAppData = SaveEnv("DREL_APPDATA", _oldAppData);
  std::string pattern = (std::filesystem::temp_directory_path() / "drel-root-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and pattern then holds
  // the real name. On failure _root stays empty.
  _root = mkdtemp(&pattern[0]) ? pattern : std::string();
  setenv("DREL_SYSROOT", _root.c_str(), 1);
  setenv("DREL_APPDATA", (_root + "/appdata").c_str(), 1);
}

ScopedSysRoot::~ScopedSysRoot() {
  std::error_code ignored;
  // An empty _root means no folder was made, so there is nothing to remove. The error_code form
  // reports failures without throwing a filesystem error out of the destructor.
  if (!_root.empty()) std::filesystem::remove_all(_root, ignored);
  RestoreEnv("DREL_SYSROOT", _hadSysRoot, _oldSysRoot);
  RestoreEnv("DREL_APPDATA", _hadAppData, _oldAppData);
}

std::string ScopedSysRoot::Path(const std::string& absolutePath, bool makeParents) const {
  // Adds the slash only where it is lacking: "run/x" and "/run/x" give the same path, and empty
  // text gives the root itself.
  const std::string full = _root + (absolutePath.empty() || absolutePath[0] == '/' ? "" : "/") + absolutePath;
  if (makeParents) {
    // A failure here is not reported; it shows when the caller tries to use the path.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ignored);
  }
  return full;
}

void ScopedSysRoot::WriteFile(const std::string& absolutePath, const std::string& contents) const {
  // The temporary stream closes with this statement, so the contents are on file when the method
  // returns.
  std::ofstream(Path(absolutePath), std::ios::binary) << contents;
}

}  // namespace Testing
}  // namespace Drel
