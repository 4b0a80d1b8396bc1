// Keeps every SDK log line while alive (the console logger's sink), so tests
// can look for an entry or make sure a secret never appears.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {

class SdkLogCapture {
 public:
  SdkLogCapture() {
    getConsoleLogger().setLevel(LogLevel::DEBUG0);
    getConsoleLogger().setSink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(_mutex);
      _lines.push_back(line);
    });
  }
  ~SdkLogCapture() {
    getConsoleLogger().setSink(nullptr);
    getConsoleLogger().setLevel(LogLevel::INFO);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
  }
  bool contains(const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _lines;
};

}  // namespace alexaClientSDK
