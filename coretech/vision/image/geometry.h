// The small value types of drawing and composite images.
#pragma once

#include <cstdint>

namespace Drel {

struct Point2f {
  float x = 0.0f;
  float y = 0.0f;
  constexpr Point2f() = default;
  constexpr Point2f(float xIn, float yIn) : x(xIn), y(yIn) {}
  constexpr bool operator==(const Point2f& other) const { return x == other.x && y == other.y; }
  constexpr bool operator!=(const Point2f& other) const { return !(*this == other); }
};

struct Point2i {
  int32_t x = 0;
  int32_t y = 0;
  constexpr Point2i() = default;
  constexpr Point2i(int32_t xIn, int32_t yIn) : x(xIn), y(yIn) {}
  constexpr bool operator==(const Point2i& other) const { return x == other.x && y == other.y; }
  constexpr bool operator!=(const Point2i& other) const { return !(*this == other); }
};

// Top-left corner, width and height.
template <typename T>
struct Rectangle {
  T x = 0;
  T y = 0;
  T width = 0;
  T height = 0;
  constexpr Rectangle() = default;
  constexpr Rectangle(T xIn, T yIn, T widthIn, T heightIn) : x(xIn), y(yIn), width(widthIn), height(heightIn) {}
  constexpr bool operator==(const Rectangle& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
};

// Holds a coordinate far outside any image (and NaN) to +-2^30, where the
// conversion to int and the clipping arithmetic after it stay defined.
constexpr float ClampToDrawingRange(float value) {
  constexpr float kLimit = 1 << 30;
  if (!(value > -kLimit)) {
    return -kLimit;
  }
  return value > kLimit ? kLimit : value;
}

}  // namespace Drel
