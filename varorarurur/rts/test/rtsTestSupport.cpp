/*
 * Captures Android log lines and makes chosen renames fail, both through state shared by the whole
 * process. One mutex guards the kept lines and the failing suffix, since the logger and rename may
 * be called from different threads. The objects hold nothing themselves: a new LogLines empties
 * the common list, and a new FailingRename replaces the suffix, so they are not meant to be
 * nested.
 */
#include "varorarurur/rts/test/rtsTestSupport.h"

#include <android/log.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {
std::mutex sMutex;
std::vector<std::string> sLines;
std::string sFailingSuffix;

void KeepLine(const struct __android_logger_data*, const char* message) {
  std::lock_guard<std::mutex> lock(sMutex);
  sLines.emplace_back(message);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size is compared first, because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

// Stands in for the C library's rename in the test program: the code under
// test calls it, and only a FailingRename changes what it does.
extern "C" int rename(const char* from, const char* to) {
  {
    std::lock_guard<std::mutex> lock(sMutex);
    // An empty suffix means that nothing fails; without this test it would match every path.
    if (!sFailingSuffix.empty() && EndsWith(from, sFailingSuffix)) {
      errno = EACCES;
      return -1;
    }
  }
  // Calling rename here would call this function again. With AT_FDCWD for both paths, renameat
  // resolves them just as rename does.
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace Drel {
namespace Varorarurur {
namespace Testing {

LogLines::LogLines() {
  {
    std::lock_guard<std::mutex> lock(sMutex);
    sLines.clear();
  }
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(&KeepLine);
}

// Goes back to the stderr logger, whichever logger was set before.
LogLines::~LogLines() { __android_log_set_logger(&__android_log_stderr_logger); }

std::vector<std::string> LogLines::Lines() const {
  std::lock_guard<std::mutex> lock(sMutex);
  return sLines;
}

bool LogLines::Has(const std::string& line) const {
  // Lines returns a copy, so the mutex is free while the loop compares.
  for (const std::string& kept : Lines()) {
    if (kept == line) return true;
  }
  return false;
}

bool LogLines::Mentions(const std::string& fragment) const {
  for (const std::string& kept : Lines()) {
    if (kept.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogLines::Clear() {
  std::lock_guard<std::mutex> lock(sMutex);
  sLines.clear();
}

FailingRename::FailingRename(const std::string& suffix) {
  std::lock_guard<std::mutex> lock(sMutex);
  sFailingSuffix = suffix;
}

FailingRename::~FailingRename() {
  std::lock_guard<std::mutex> lock(sMutex);
  sFailingSuffix.clear();
}

}  // namespace Testing
}  // namespace Varorarurur
}  // namespace Drel
