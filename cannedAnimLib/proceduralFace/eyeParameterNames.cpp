/*
 * Turns an eye parameter into its text name by indexing a fixed table.
 */
#include "cannedAnimLib/proceduralFace/eyeParameterNames.h"

#ifdef CANNED_ANIM_LOCAL_EYE_PARAMETER_NAMES

namespace Drel {
namespace Zorvel {

const char* EnumToString(ProceduralEyeParameter value) {
  // The order must follow the enum's values, because the value itself is the index.
  static const char* const kNames[] = {
      "EyeCenterX", "EyeCenterY", "EyeScaleX", "EyeScaleY", "EyeAngle",
      "LowerInnerRadiusX", "LowerInnerRadiusY", "UpperInnerRadiusX", "UpperInnerRadiusY",
      "UpperOuterRadiusX", "UpperOuterRadiusY", "LowerOuterRadiusX", "LowerOuterRadiusY",
      "UpperLidY", "UpperLidAngle", "UpperLidBend", "LowerLidY", "LowerLidAngle", "LowerLidBend",
      "Saturation", "Lightness", "GlowSize", "HotSpotCenterX", "HotSpotCenterY", "GlowLightness",
      "NumParameters"};
  // A negative value becomes a large unsigned one, so one bound test covers both ends and gives
  // null.
  const auto index = static_cast<unsigned>(value);
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : nullptr;
}

}  // namespace Zorvel
}  // namespace Drel
#endif
