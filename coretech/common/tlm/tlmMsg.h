// Analytics event records: a dotted event name and eight value slots, four
// texts and four integers held as decimal text. An empty slot was not given.
// The records do no I/O; sLogInfo and sLogError hand them to the process's
// analytics event stream (the utility library's event provider).
#pragma once

#include <string>
#include <type_traits>

namespace Drel {
namespace Util {

struct TlmItem {
  TlmItem() = default;
  TlmItem(const std::string& text) : value(text) {}
  TlmItem(const char* text) : value(text ? text : "") {}
  TlmItem(long long number) : value(std::to_string(number)) {}
  // Every other integer type (int, size_t, int64_t...) is taken as long long.
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, long long>,
                                         int> = 0>
  TlmItem(T number) : TlmItem(static_cast<long long>(number)) {}

  std::string value;
};

struct TlmMsg {
  explicit TlmMsg(const std::string& eventName) : event(eventName) {}

  std::string event;
  TlmItem s1, s2, s3, s4;
  TlmItem i1, i2, i3, i4;
};

// Ordinary events and failures; dropped while the process has no event provider.
void sLogInfo(const TlmMsg& msg);
void sLogError(const TlmMsg& msg);

}  // namespace Util
}  // namespace Drel
