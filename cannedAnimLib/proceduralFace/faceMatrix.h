// The 3 x 3 transforms of face drawing: row-major floats, applied to points
// as columns (x, y, 1).
#pragma once

#include <array>

namespace Drel {
namespace Zorvel {

using Matrix3x3f = std::array<float, 9>;

constexpr Matrix3x3f kIdentity3x3f{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};

}  // namespace Zorvel
}  // namespace Drel

#include <cmath>

namespace Drel {
namespace Zorvel {

// Float to int conversions of face drawing. Values far off the screen (or not
// numbers) must not reach an int conversion that is undefined for them, so
// they saturate at a bound far outside any image first; NaN becomes 0.
constexpr float kFaceCoordLimit = 1.0e6f;

inline int NearestInt(float v) {  // halves away from zero
  if (!(v == v)) return 0;
  if (v > kFaceCoordLimit) v = kFaceCoordLimit;
  if (v < -kFaceCoordLimit) v = -kFaceCoordLimit;
  return static_cast<int>(std::round(v));
}

inline int TruncInt(float v) {  // toward zero
  if (!(v == v)) return 0;
  if (v > kFaceCoordLimit) v = kFaceCoordLimit;
  if (v < -kFaceCoordLimit) v = -kFaceCoordLimit;
  return static_cast<int>(v);
}

}  // namespace Zorvel
}  // namespace Drel
