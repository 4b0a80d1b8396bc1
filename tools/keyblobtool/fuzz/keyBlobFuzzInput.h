// One fuzz input: bytes read from the start of the key-blob block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace KeyBlob {
void FeedKeyBlobFuzzInput(const uint8_t* data, size_t size);
}  // namespace KeyBlob
}  // namespace Drel
