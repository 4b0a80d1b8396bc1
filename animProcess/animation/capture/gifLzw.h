// GIF's variable-length LZW coding of palette indices: a clear code first,
// codes widening from minCodeSize + 1 up to 12 bits, the dictionary started
// over (with a clear code) once its last 12-bit code, 4095, has been given
// out, and the end code last. Bits are packed least significant first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Drel {
namespace Zorvel {
namespace Anim {

// Indices must be below 1 << minCodeSize (2..8).
std::vector<uint8_t> GifLzwEncode(const uint8_t* indices, size_t count, int minCodeSize);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
