// Seam: the eye-parameter enum and its names come from the generated enum
// code of the message definitions; until that lands they are declared here
// with the same values and names, and this header then only includes the
// generated one.
#pragma once

#include <cstdint>

namespace Drel {
namespace Zorvel {

enum class ProceduralEyeParameter : uint8_t {
  EyeCenterX, EyeCenterY, EyeScaleX, EyeScaleY, EyeAngle,
  LowerInnerRadiusX, LowerInnerRadiusY, UpperInnerRadiusX, UpperInnerRadiusY,
  UpperOuterRadiusX, UpperOuterRadiusY, LowerOuterRadiusX, LowerOuterRadiusY,
  UpperLidY, UpperLidAngle, UpperLidBend, LowerLidY, LowerLidAngle, LowerLidBend,
  Saturation, Lightness, GlowSize, HotSpotCenterX, HotSpotCenterY, GlowLightness,
  NumParameters
};

const char* EnumToString(ProceduralEyeParameter value);

}  // namespace Zorvel
}  // namespace Drel
