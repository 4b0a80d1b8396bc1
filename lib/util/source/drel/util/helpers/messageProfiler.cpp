/*
 * Keeps running totals of messages and bytes and writes them to the log, on request or when sends
 * fail. Update feeds the message counters, while ReportOnFailure counts failures separately and
 * logs only some of them.
 */
#include "drel/util/helpers/messageProfiler.h"

#include "drel/util/helpers/tickTimeProvider.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Util {

const ITickTimeProvider* gTickTimeProvider = nullptr;

MessageProfiler::MessageProfiler(const char* name) : _name(name ? name : "") {}

void MessageProfiler::Update(uint32_t tag, size_t size) {
  // Only the low byte picks the counter, which keeps the index inside the 256 slots: tags 0x105
  // and 0x205 both count under 5.
  ++_counts[tag & 0xFF];
  ++_totalMessages;
  _totalBytes += size;
}

void MessageProfiler::ReportOnFailure() {
  // Counted before the test, so failures 1, 100 and 200 are logged.
  ++_failures;
  // The first failure and then every hundredth: a dead peer must not flood the log.
  if (_failures == 1 || _failures % 100 == 0) {
    sWarningF("MessageProfiler.SendFailed", {}, "%s: %llu send failures after %llu messages (%llu bytes)",
              _name.c_str(), static_cast<unsigned long long>(_failures),
              static_cast<unsigned long long>(_totalMessages), static_cast<unsigned long long>(_totalBytes));
  }
}

void MessageProfiler::Report() const {
  sChanneledInfoF("MessageProfiler", "MessageProfiler.Report", {}, "%s: %llu messages, %llu bytes, %llu failures",
                  _name.c_str(), static_cast<unsigned long long>(_totalMessages),
                  static_cast<unsigned long long>(_totalBytes), static_cast<unsigned long long>(_failures));
}

}  // namespace Util
}  // namespace Drel
