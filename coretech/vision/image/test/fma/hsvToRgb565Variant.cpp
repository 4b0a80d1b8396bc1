// The face colouring compiled once more, as a processor with fused
// multiply-add would run it. CMake builds this file twice with -mfma, once
// under the project's contraction rule and once with contraction allowed,
// renaming the colouring and the entry point (HSV_VARIANT_ENTRY) each time
// so that neither copy can stand in for the product's.
#include <cstdint>

#include "coretech/vision/image/hsvToRgb565.h"

namespace Drel {
namespace Vision {

// Every value and saturation of one hue, value in the low byte.
void HSV_VARIANT_ENTRY(uint8_t hue, uint16_t* out) {
  for (int saturation = 0; saturation < 256; ++saturation) {
    for (int value = 0; value < 256; ++value) {
      out[saturation * 256 + value] =
          HsvToRgb565(hue, static_cast<uint8_t>(saturation), static_cast<uint8_t>(value));
    }
  }
}

}  // namespace Vision
}  // namespace Drel
