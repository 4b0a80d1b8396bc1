// Small types and helpers that the generated message code builds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Drel {
namespace Voro {

// A bool as it lies in a packed payload: one byte, true when not 0. A byte of
// any value read from a peer is a valid WireBool (a plain bool would not be).
struct WireBool {
  uint8_t raw;

  operator bool() const { return raw != 0; }
  WireBool& operator=(bool value) {
    raw = value ? 1 : 0;
    return *this;
  }
};
static_assert(sizeof(WireBool) == 1, "one byte on the wire");

// What a received datagram makes, checked in this order.
enum class DatagramStatus : uint8_t {
  Ok,           // its length is its member's size and its tag is a member
  InvalidSize,  // its length differs from the size its tag (and length byte) give
  Invalid,      // the size fits but the tag is no member of the family
};

// The text of a NUL-padded character array, up to the first NUL and never
// past the array.
inline std::string_view FixedText(const char* array, size_t capacity) {
  const void* end = std::memchr(array, 0, capacity);
  return {array, end ? static_cast<size_t>(static_cast<const char*>(end) - array) : capacity};
}

// Stores at most capacity bytes of text and pads the rest with NUL bytes.
inline void SetFixedText(char* array, size_t capacity, std::string_view text) {
  const size_t count = text.size() < capacity ? text.size() : capacity;
  if (count > 0) std::memcpy(array, text.data(), count);
  std::memset(array + count, 0, capacity - count);
}

// A one-byte length and its bytes; false, and nothing changed, above 255.
template <typename ByteT>
bool SetPrefixedBytes(uint8_t& length, ByteT* array, const void* data, size_t count) {
  if (count > 255) return false;
  if (count > 0) std::memcpy(array, data, count);
  length = static_cast<uint8_t>(count);
  return true;
}

}  // namespace Voro
}  // namespace Drel
