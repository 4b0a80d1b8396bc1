/*
 * Splits, trims, compares and escapes strings, and makes UUIDs; inputs are left unchanged and
 * results are returned as new values. The backslash escapes share EscapeBytes and differ only in
 * the predicate that picks the bytes, while EscapeHtml has its own table. Case and whitespace are
 * judged byte by byte, so multibyte characters are not handled as units.
 */
#include "drel/util/string/stringUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace Drel {
namespace Util {

std::vector<std::string> StringSplit(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(delimiter, start);
    // The rest after the last delimiter is always a piece, so "a," gives "a" and "".
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string StringToLower(const std::string& text) {
  std::string out = text;
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // which a plain char above 0x7f can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string StringToUpper(const std::string& text) {
  std::string out = text;
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string StringTrimWhitespaceFromEnd(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(0, end);
}

std::string StringTrimWhitespace(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  return StringTrimWhitespaceFromEnd(text.substr(begin));
}

bool StringStartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StringEndsWith(const std::string& text, const std::string& suffix) {
  // The size check must come first; with a longer suffix the subtraction would wrap and compare
  // would throw.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string GetUUIDString() {
  std::random_device device;
  unsigned char bytes[16];
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  // The high half of this byte holds the version: 0xab becomes 0x4b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, the variant, so 0xff becomes 0xbf and this group starts with 8, 9,
  // a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 dashes and the terminating NUL.
  char text[37];
  snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
           bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
           bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

namespace {

// Backslash-escapes every byte that shouldEscape picks (and backslashes, so
// an escape in the text stays distinguishable from one that was added).
template <typename Predicate>
std::string EscapeBytes(const std::string& text, const Predicate& shouldEscape) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c != '\\' && !shouldEscape(byte)) {
      escaped += c;
      continue;
    }
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      case '"': escaped += "\\\""; break;
      default:
        // Bytes without a short form get two hex digits: 0x1b is written as \x1b.
        escaped += "\\x";
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0x0f];
    }
  }
  return escaped;
}

}  // namespace

std::string EscapeControlCharacters(const std::string& text) {
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
  return EscapeBytes(text, [](unsigned char byte) { return byte < 0x20 || byte == 0x7f; });
}

namespace TLM {

namespace {
// Shared by Escape and EscapeQuoted, so a byte added here is escaped in both.
bool BreaksAnEventLine(unsigned char byte) { return byte == 0x1f || byte == '\r' || byte == '\n'; }
}  // namespace

std::string Escape(const std::string& value) { return EscapeBytes(value, BreaksAnEventLine); }

std::string EscapeQuoted(const std::string& value) {
  return EscapeBytes(value, [](unsigned char byte) { return BreaksAnEventLine(byte) || byte == '"'; });
}

}  // namespace TLM

// One pass over the input, so the ampersand of an entity just added is not escaped again.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace Util
}  // namespace Drel
