// The hue/saturation/value colouring shared by the gray and HSV conversions.
// Kept in single precision step by step so both give identical pixels.
#pragma once

#include <cmath>
#include <cstdint>

#include "coretech/vision/image/pixelTypes.h"

namespace Drel {
namespace Vision {

inline uint8_t UnitToByte(float channel) {
  const int value = static_cast<int>(channel * 255.0f);
  return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// Hue 0-255 spans 0 to 358.6 degrees in six sectors; saturation and value
// are 0-255.
inline uint16_t HsvToRgb565(uint8_t hue, uint8_t saturation, uint8_t value) {
  const float h = static_cast<float>(hue) * 1.40625f * 0.016666668f;
  const int sector = static_cast<int>(std::floor(h));
  const float f = h - static_cast<float>(sector);
  const float s = static_cast<float>(saturation) * 0.003921569f;
  const float v = static_cast<float>(value) * 0.003921569f;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  float r, g, b;
  switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
  return PixelRGB565::Pack(UnitToByte(r), UnitToByte(g), UnitToByte(b));
}

}  // namespace Vision
}  // namespace Drel
