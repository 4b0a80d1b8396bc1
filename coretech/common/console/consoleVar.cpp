#include "coretech/common/console/consoleVar.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Util {

namespace ConsoleVarDetail {

std::vector<std::string> SplitValueNames(const char* valueNames) {
  return StringSplit(valueNames != nullptr ? valueNames : "", ',');
}

namespace {

// Standard extraction: leading blanks skipped, trailing text ignored, a value
// outside the target type fails. The classic locale keeps "1.5" meaning 1.5
// whatever the process locale is.
template <typename N>
bool Extract(const char* text, N* out) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  N value{};
  stream >> value;
  if (stream.fail()) {
    return false;
  }
  *out = value;
  return true;
}

// Stream extraction into an unsigned type accepts "-1" and wraps it to the
// type's largest value; a negative number is outside the type, so only a
// negative zero is taken.
bool ExtractUnsigned(const char* text, uint64_t maxValue, uint64_t* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
    ++p;
  }
  if (*p == '-') {
    long long negative = 0;
    if (!Extract(text, &negative) || negative != 0) {
      return false;
    }
    *out = 0;
    return true;
  }
  unsigned long long value = 0;
  if (!Extract(text, &value) || value > maxValue) {
    return false;
  }
  *out = value;
  return true;
}

template <typename U>
bool ExtractUnsignedAs(const char* text, U* out) {
  uint64_t value = 0;
  if (!ExtractUnsigned(text, std::numeric_limits<U>::max(), &value)) {
    return false;
  }
  *out = static_cast<U>(value);
  return true;
}

}  // namespace
}  // namespace ConsoleVarDetail

template <>
bool ConsoleVar<int32_t>::ParseNumber(const char* text, int32_t* out) {
  return ConsoleVarDetail::Extract(text, out);
}

template <>
bool ConsoleVar<float>::ParseNumber(const char* text, float* out) {
  return ConsoleVarDetail::Extract(text, out);
}

template <>
bool ConsoleVar<uint32_t>::ParseNumber(const char* text, uint32_t* out) {
  return ConsoleVarDetail::ExtractUnsignedAs(text, out);
}

template <>
bool ConsoleVar<uint8_t>::ParseNumber(const char* text, uint8_t* out) {
  return ConsoleVarDetail::ExtractUnsignedAs(text, out);
}

template <>
bool ConsoleVar<bool>::ParseNumber(const char* text, bool* out) {
  const std::string word = StringToLower(StringTrimWhitespace(text));
  if (word == "1" || word == "true") {
    *out = true;
    return true;
  }
  if (word == "0" || word == "false") {
    *out = false;
    return true;
  }
  return false;
}

template <>
std::string ConsoleVar<float>::ToString(float value) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << value;
  return stream.str();
}

template <>
std::string ConsoleVar<bool>::ToString(bool value) {
  return value ? "1" : "0";
}

template <>
int64_t ConsoleVar<float>::ToInt64(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  // 2^63 is exactly representable as a float; anything at or beyond it saturates.
  if (value >= 9223372036854775808.0f) {
    return std::numeric_limits<int64_t>::max();
  }
  if (value < -9223372036854775808.0f) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(value);
}

template <>
uint64_t ConsoleVar<float>::ToUInt64(float value) {
  if (std::isnan(value) || value <= 0.0f) {
    return 0;
  }
  if (value >= 18446744073709551616.0f) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(value);
}

}  // namespace Util
}  // namespace Drel
