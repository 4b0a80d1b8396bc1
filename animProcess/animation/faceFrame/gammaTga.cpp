/*
 * Reads a 256 x 1 uncompressed TGA held in memory into three 256-entry level tables, and words the
 * reply for a file it refuses. The checks run from header size to picture type, shape and depth,
 * and last to length, and the caller's tables are written only once the last has passed. Nothing
 * is kept between calls.
 */
#include "animProcess/animation/faceFrame/gammaTga.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr size_t kTgaHeaderSize = 18;
constexpr size_t kTableWidth = 256;

// Low byte first, whatever the host's byte order: 0x00 0x01 gives 256.
uint16_t ReadU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

GammaTgaResult ParseGammaTga(const uint8_t* data, size_t size, GammaTables& tables) {
  if (data == nullptr || size < kTgaHeaderSize) {
    return GammaTgaResult::NotTga;
  }
  const uint8_t idLength = data[0];
  const uint8_t colorMapType = data[1];
  const uint8_t imageType = data[2];
  const uint16_t colorMapLength = ReadU16(data + 5);
  const uint8_t colorMapEntryBits = data[7];
  const uint16_t width = ReadU16(data + 12);
  const uint16_t height = ReadU16(data + 14);
  const uint8_t depth = data[16];

  if (imageType != 2 && imageType != 3) {
    return GammaTgaResult::NotUncompressed;
  }
  if (width != kTableWidth || height != 1) {
    return GammaTgaResult::WrongSize;
  }
  if (depth != 8 && depth != 24 && depth != 32) {
    return GammaTgaResult::WrongDepth;
  }
  const size_t bytesPerPixel = depth / 8;
  // Pixels follow the image id and, when the file has one, the colour map.
  size_t pixelStart = kTgaHeaderSize + idLength;
  if (colorMapType == 1) {
    // Entry bits round up to whole bytes: 15 bits take 2, so 256 such entries move the pixels on
    // by 512.
    pixelStart += static_cast<size_t>(colorMapLength) * ((colorMapEntryBits + 7u) / 8u);
  }
  const size_t pixelBytes = bytesPerPixel * kTableWidth;
  // The first test must come first: the subtraction is unsigned and would wrap to a huge value if
  // pixelStart lay past the end.
  if (pixelStart > size || size - pixelStart < pixelBytes) {
    return GammaTgaResult::Truncated;
  }
  const uint8_t* pixels = data + pixelStart;
  GammaTable* channels[3] = {&tables.red, &tables.green, &tables.blue};
  for (size_t c = 0; c < 3; ++c) {
    // One byte per pixel gives offset 0 three times, so one ramp fills all three tables; 3 or 4
    // give 0, 1 and 2.
    const size_t offset = c % bytesPerPixel;
    for (size_t i = 0; i < kTableWidth; ++i) {
      (*channels[c])[i] = pixels[offset + i * bytesPerPixel];
    }
  }
  return GammaTgaResult::Ok;
}

const char* GammaTgaRefusal(GammaTgaResult result) {
  switch (result) {
    case GammaTgaResult::Ok:
      return "";
    case GammaTgaResult::NotTga:
      return " is not a .tga file\n";
    case GammaTgaResult::NotUncompressed:
      return " is not an uncompressed, true-color or grayscale .tga file\n";
    case GammaTgaResult::WrongSize:
      return " must be a 256x1 .tga file\n";
    case GammaTgaResult::WrongDepth:
      return " must have 8, 24 or 32 bits per pixel\n";
    case GammaTgaResult::Truncated:
      return " is shorter than its 256x1 pixels\n";
  }
  return "";
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
