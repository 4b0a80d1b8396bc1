// Bytes for tests: the wire bytes of a field-by-field generated message, and
// little-endian fields for tests that lay out a file format by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace Drel {
namespace Testing {

template <typename Message>
std::vector<uint8_t> Packed(const Message& message) {
  std::vector<uint8_t> bytes(message.Size());
  bytes.resize(message.Pack(bytes.data(), bytes.size()));
  return bytes;
}

// Appends value's bytes, least significant first.
template <typename Unsigned>
void AppendLittleEndian(std::vector<uint8_t>& bytes, Unsigned value) {
  static_assert(std::is_unsigned<Unsigned>::value, "name the field's width with an unsigned type");
  for (size_t i = 0; i < sizeof(Unsigned); ++i) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// Appends a four-character chunk tag such as "RIFF".
inline void AppendTag(std::vector<uint8_t>& bytes, const char (&tag)[5]) { bytes.insert(bytes.end(), tag, tag + 4); }

}  // namespace Testing
}  // namespace Drel
