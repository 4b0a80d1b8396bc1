// Drawing into images and the colours it draws with.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "coretech/common/colors/colorRGBA.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Vision {

namespace {

// Nearest integer, ties to even (the default rounding mode); far-off values
// held by ClampToDrawingRange.
int RoundToInt(float value) { return static_cast<int>(std::nearbyint(ClampToDrawingRange(value))); }

// Coordinates are rounded one by one, ties to the even neighbour: (2.5, 3.5) becomes (2, 4).
cv::Point ToCvPoint(const Point2f& point) { return cv::Point(RoundToInt(point.x), RoundToInt(point.y)); }

}  // namespace

// Red comes first because pixels lie red first in memory. The colour's own alpha is not used; the
// fourth component is 0. Image and ImageRGB565 override this with their own layouts.
template <typename T>
cv::Scalar ImageBase<T>::GetCvColor(const ColorRGBA& color) const {
  return cv::Scalar(color.r(), color.g(), color.b(), 0);
}

// Red is cut to a whole number before the sum, and the sum is cut again, so white gives 76 +
// 149.685 + 29.07 = 254.755 and is drawn as 254.
cv::Scalar Image::GetCvColor(const ColorRGBA& color) const {
  // Each product and sum rounded to single precision, as the face was tuned with.
  const float red = static_cast<float>(static_cast<int>(static_cast<float>(color.r()) * 0.2989f));
  const float greenPart = static_cast<float>(color.g()) * 0.587f;
  const float bluePart = static_cast<float>(color.b()) * 0.114f;
  // A fused multiply-add would skip the rounding of a product, and a sum close to a whole number
  // could then be cut to a different gray.
  const float sum = red + greenPart;
  const float gray = sum + bluePart;
  const double value = static_cast<int>(gray);
  return cv::Scalar(value, value, value, 0);
}

// OpenCV sees this pixel as two byte channels, so the packed value is split low byte first, as it
// lies in little-endian memory: (0x12, 0x34, 0x56) packs to 0x11AA and becomes (0xAA, 0x11).
cv::Scalar ImageRGB565::GetCvColor(const ColorRGBA& color) const {
  const uint16_t packed = PixelRGB565::Pack(color.r(), color.g(), color.b());
  return cv::Scalar(packed & 0xFF, packed >> 8, 0, 0);
}

template <typename T>
void ImageBase<T>::DrawLine(const Point2f& from, const Point2f& to, const ColorRGBA& color, int thickness) {
  // The line type does not blend at the edges; blending would mix the two bytes of an RGB565 pixel
  // separately and give unrelated colours.
  cv::line(this->_mat, ToCvPoint(from), ToCvPoint(to), GetCvColor(color), thickness, kLineType, 0);
}

template <typename T>
void ImageBase<T>::DrawRect(const Rectangle<float>& rect, const ColorRGBA& color, int thickness) {
  // Position and size are rounded separately, so the right edge may differ from the rounded x +
  // width: 1.4 and 2.4 become 1 and 2, ending at 3, although 3.8 rounds to 4.
  const cv::Rect cvRect(RoundToInt(rect.x), RoundToInt(rect.y), RoundToInt(rect.width), RoundToInt(rect.height));
  cv::rectangle(this->_mat, cvRect, GetCvColor(color), thickness, kLineType, 0);
}

template <typename T>
void ImageBase<T>::DrawFilledRect(const Rectangle<float>& rect, const ColorRGBA& color) {
  DrawRect(rect, color, cv::FILLED);
}

template <typename T>
void ImageBase<T>::DrawFilledRectInt(const Rectangle<int>& rect, const ColorRGBA& color) {
  cv::rectangle(this->_mat, cv::Rect(rect.x, rect.y, rect.width, rect.height), GetCvColor(color), cv::FILLED,
                kLineType, 0);
}

template <typename T>
void ImageBase<T>::DrawCircle(const Point2f& center, const ColorRGBA& color, int radius, int thickness) {
  cv::circle(this->_mat, ToCvPoint(center), radius, GetCvColor(color), thickness, kLineType, 0);
}

template <typename T>
void ImageBase<T>::DrawFilledCircle(const Point2f& center, const ColorRGBA& color, int radius) {
  DrawCircle(center, color, radius, cv::FILLED);
}

template <typename T>
void ImageBase<T>::DrawFilledConvexPoly(const std::vector<Point2i>& points, const ColorRGBA& color) {
  if (points.empty()) {
    return;
  }
  std::vector<cv::Point> cvPoints;
  cvPoints.reserve(points.size());
  // fillConvexPoly joins consecutive points, so callers must pass the corners in order around the
  // outline.
  for (const Point2i& point : points) {
    cvPoints.emplace_back(point.x, point.y);
  }
  cv::fillConvexPoly(this->_mat, cvPoints, GetCvColor(color), kLineType, 0);
}

// The position is the left end of the baseline, as cv::putText expects; with centerHorizontally
// its x is the middle of the text instead.
template <typename T>
void ImageBase<T>::DrawText(const Point2f& position, const std::string& text, const ColorRGBA& color, float scale,
                            bool dropShadow, int thickness, bool centerHorizontally) {
  Point2f at = position;
  if (centerHorizontally) {
    const Point2f size = GetTextSize(text, scale, thickness);
    // The half width is cut to whole pixels: a text 25 wide moves left by 12.
    at.x -= static_cast<float>(static_cast<int>(size.x) / 2);
  }
  const int x = RoundToInt(at.x);
  const int y = RoundToInt(at.y);
  // The shadow goes first so that the text covers it, one pixel right and down from the already
  // rounded position.
  if (dropShadow) {
    const cv::Scalar black = GetCvColor(NamedColors::BLACK);
    cv::putText(this->_mat, text, cv::Point(x + 1, y + 1), kDrawFont, scale, black, thickness, kLineType);
  }
  cv::putText(this->_mat, text, cv::Point(x, y), kDrawFont, scale, GetCvColor(color), thickness, kLineType);
}

template <typename T>
void ImageBase<T>::DrawCenteredText(const std::string& text, int font, float scale, int thickness,
                                    const ColorRGBA& color, int row, bool drawTwice) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, font, scale, thickness, &baseline);
  // An image 184 wide and a text 100 wide give x = 42; a text wider than the image gives a
  // negative x. This is already a left end, so DrawText is told not to centre.
  const int x = (this->GetNumCols() - size.width) / 2;
  DrawText(Point2f(static_cast<float>(x), static_cast<float>(row)), text, color, scale, false, thickness, false);
  if (drawTwice) {
    DrawText(Point2f(static_cast<float>(x), static_cast<float>(row + 1)), text, color, scale, false, thickness, false);
  }
}

// The templates are defined in this source file, so other sources can link only what is
// instantiated here. A new drawing method needs a line in this list, and a new pixel type a use of
// the macro below.
#define DREL_INSTANTIATE_DRAWING(T)                                                                               \
  template cv::Scalar ImageBase<T>::GetCvColor(const ColorRGBA&) const;                                           \
  template void ImageBase<T>::DrawLine(const Point2f&, const Point2f&, const ColorRGBA&, int);                    \
  template void ImageBase<T>::DrawRect(const Rectangle<float>&, const ColorRGBA&, int);                           \
  template void ImageBase<T>::DrawFilledRect(const Rectangle<float>&, const ColorRGBA&);                          \
  template void ImageBase<T>::DrawFilledRectInt(const Rectangle<int>&, const ColorRGBA&);                         \
  template void ImageBase<T>::DrawCircle(const Point2f&, const ColorRGBA&, int, int);                             \
  template void ImageBase<T>::DrawFilledCircle(const Point2f&, const ColorRGBA&, int);                            \
  template void ImageBase<T>::DrawFilledConvexPoly(const std::vector<Point2i>&, const ColorRGBA&);                \
  template void ImageBase<T>::DrawText(const Point2f&, const std::string&, const ColorRGBA&, float, bool, int,    \
                                       bool);                                                                     \
  template void ImageBase<T>::DrawCenteredText(const std::string&, int, float, int, const ColorRGBA&, int, bool);

DREL_INSTANTIATE_DRAWING(uint8_t)
DREL_INSTANTIATE_DRAWING(PixelRGB)
DREL_INSTANTIATE_DRAWING(PixelRGBA)
DREL_INSTANTIATE_DRAWING(PixelRGB565)

#undef DREL_INSTANTIATE_DRAWING

}  // namespace Vision
}  // namespace Drel
