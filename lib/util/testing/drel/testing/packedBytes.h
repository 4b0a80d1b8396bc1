// The wire bytes of a field-by-field generated message, for tests that
// compare them with an expected layout.
#pragma once

#include <cstdint>
#include <vector>

namespace Drel {
namespace Testing {

template <typename Message>
std::vector<uint8_t> Packed(const Message& message) {
  std::vector<uint8_t> bytes(message.Size());
  bytes.resize(message.Pack(bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace Testing
}  // namespace Drel
