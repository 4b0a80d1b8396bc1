// The reader of gamma-table TGA files: 256 x 1 uncompressed pictures of 8,
// 24 or 32 bits a pixel whose pixels give the red, green and blue levels.
// Kept apart from the rest of the face code so that its fuzzer links nothing
// else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Anim {

using GammaTable = std::array<uint8_t, 256>;

struct GammaTables {
  GammaTable red{};
  GammaTable green{};
  GammaTable blue{};
};

enum class GammaTgaResult {
  Ok,
  NotTga,           // shorter than its header
  NotUncompressed,  // image type other than uncompressed true colour or grayscale
  WrongSize,        // not 256 x 1
  WrongDepth,       // not 8, 24 or 32 bits a pixel
  Truncated,        // fewer pixel bytes than the header promises
};

// Decodes a gamma TGA held in memory. Every field is checked against the
// bytes really there before a pixel is read; on failure the tables are left
// alone. Channel c (0 red, 1 green, 2 blue) of pixel i is the byte
// c mod bytes-per-pixel of that pixel.
GammaTgaResult ParseGammaTga(const uint8_t* data, size_t size, GammaTables& tables);

// The text that follows the file name in the reply for a refused file.
const char* GammaTgaRefusal(GammaTgaResult result);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
