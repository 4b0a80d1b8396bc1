// The 3 x 3 transforms of face drawing: row-major floats, applied to points
// as columns (x, y, 1).
#pragma once

#include <array>
#include <cmath>

namespace Drel {
namespace Zorvel {

using Matrix3x3f = std::array<float, 9>;

// Float to int conversions of face drawing. Values far off the screen (or not
// numbers) must not reach an int conversion that is undefined for them, so
// they saturate at a bound far outside any image first; NaN becomes 0.
constexpr float kFaceCoordLimit = 1.0e6f;

inline float SaturateFaceCoord(float v) {
  if (!(v == v)) return 0.f;
  if (v > kFaceCoordLimit) return kFaceCoordLimit;
  if (v < -kFaceCoordLimit) return -kFaceCoordLimit;
  return v;
}

inline int NearestInt(float v) { return static_cast<int>(std::round(SaturateFaceCoord(v))); }  // halves away from zero
inline int TruncInt(float v) { return static_cast<int>(SaturateFaceCoord(v)); }                // toward zero

}  // namespace Zorvel
}  // namespace Drel
