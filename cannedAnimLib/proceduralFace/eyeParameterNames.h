// The eye-parameter enum and its names come from the generated enums of the
// message definitions; a build without them declares the same values and
// names here.
#pragma once

#if __has_include("voro/enums.h")
#include "voro/enums.h"
#else
#include <cstdint>
#define CANNED_ANIM_LOCAL_EYE_PARAMETER_NAMES 1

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
#endif
