// Counts the messages and bytes a sender put out, per tag, and reports send
// failures (rate-limited) with the totals so far.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Drel {
namespace Util {

class MessageProfiler {
 public:
  explicit MessageProfiler(const char* name);

  void Update(uint32_t tag, size_t size);
  void ReportOnFailure();
  void Report() const;

  uint64_t GetMessageCount(uint8_t tag) const { return _counts[tag]; }
  uint64_t GetTotalBytes() const { return _totalBytes; }
  uint64_t GetFailureCount() const { return _failures; }

 private:
  std::string _name;
  std::array<uint64_t, 256> _counts{};
  uint64_t _totalMessages = 0;
  uint64_t _totalBytes = 0;
  uint64_t _failures = 0;
};

}  // namespace Util
}  // namespace Drel
