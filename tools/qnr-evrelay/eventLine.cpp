/*
 * Splits a line at 0x1F into an event of ten fields and joins such an event into a line again.
 * Parsing does all the cleaning: it escapes the name and texts and turns unusable numbers into 0.
 * Formatting adds only separators and relies on that, so an event filled in by other means must be
 * escaped first.
 */
#include "tools/qnr-evrelay/eventLine.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <vector>

#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Tools {

namespace {

constexpr char kFieldSeparator = 0x1f;

int64_t NumberOrZero(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(text.c_str(), &end, 10);
  // Without the ERANGE test, 99999999999999999999 would come out as the largest 64-bit value
  // instead of 0.
  if (end == text.c_str() || errno == ERANGE) return 0;
  return value;
}

}  // namespace

bool ParseEventLine(const std::string& line, TlmEventLine& event) {
  const std::vector<std::string> fields = Util::StringSplit(line, kFieldSeparator);
  const auto field = [&fields](size_t index) -> const std::string& {
    // The lambda returns a reference, so the empty string has to outlive the call.
    static const std::string kEmpty;
    return index < fields.size() ? fields[index] : kEmpty;
  };
  event = TlmEventLine{};
  event.event = Util::TLM::Escape(field(0));
  for (size_t i = 0; i < 4; ++i) event.s[i] = Util::TLM::Escape(field(1 + i));
  // Fields 5 to 9 are the numbers, and anything after the tenth field is ignored.
  for (size_t i = 0; i < 5; ++i) event.i[i] = NumberOrZero(field(5 + i));
  return !event.event.empty() && event.event[0] == '@';
}

std::string FormatEventLine(const TlmEventLine& event) {
  std::string line = event.event;
  for (const std::string& text : event.s) {
    line += kFieldSeparator;
    line += text;
  }
  for (const int64_t number : event.i) {
    // The longest value, -9223372036854775808, takes 20 characters and the terminator.
    char digits[24];
    snprintf(digits, sizeof(digits), "%lld", static_cast<long long>(number));
    line += kFieldSeparator;
    line += digits;
  }
  return line;
}

}  // namespace Tools
}  // namespace Drel
