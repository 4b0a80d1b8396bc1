/*
 * Helpers for bounded copying, zeroed allocation, caseless comparison and conversion between bytes
 * and hex text. hexStringToAsciiString restores the bytes that byteVectorToHexString wrote in
 * either letter case, provided no spacing was used, since a blank would be taken as a digit.
 */
#include "bleClient/log/stringUtils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

extern "C" size_t strlcpy(char* dst, const char* src, size_t size) {
  const size_t length = strlen(src);
  // With size 0 there is no room even for the terminator, and size - 1 would wrap to a huge value.
  // Size 4 and "abcdef" store "abc" and return 6.
  if (size != 0) {
    const size_t copied = length < size - 1 ? length : size - 1;
    memcpy(dst, src, copied);
    dst[copied] = '\0';
  }
  return length;
}

void* malloc_zero(size_t size) {
  void* block = malloc(size);
  if (block != nullptr) memset(block, 0, size);
  return block;
}

bool AreCaseInsensitiveStringsEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative values other than EOF, hence the casts for characters
    // above 0x7F.
    if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string byteVectorToHexString(const std::vector<uint8_t>& bytes, int spacing, bool lowercase) {
  const char* digits = lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && spacing > 0) text.append(static_cast<size_t>(spacing), ' ');
    // High half first: 0xA5 becomes 'A', then '5'.
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

bool IsHexString(const std::string& text) {
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}
}  // namespace

std::string hexStringToAsciiString(const std::string& hex) {
  std::string bytes;
  bytes.reserve((hex.size() + 1) / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    // "ABC" gives 0xAB and then 0xC0, two bytes, which is why the reserve above rounds up.
    const int low = i + 1 < hex.size() ? HexValue(hex[i + 1]) : 0;
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}
