// The common base of the image classes: an Array2d of pixels with a time
// stamp and an image id, file loading and saving, filtering and drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "coretech/vision/image/array2d.h"
#include "coretech/vision/image/geometry.h"
#include "coretech/vision/image/result.h"

namespace Drel {
class ColorRGBA;
}

namespace Drel {
namespace Vision {

template <typename T>
class ImageBase : public Array2d<T> {
 public:
  ImageBase() = default;
  ImageBase(int numRows, int numCols) : Array2d<T>(numRows, numCols) {}
  ImageBase(int numRows, int numCols, const T& value) : Array2d<T>(numRows, numCols, value) {}
  explicit ImageBase(const cv::Mat_<T>& mat) : Array2d<T>(mat) {}
  ImageBase(const ImageBase&) = default;
  // Shares the other image's pixels and copies its time stamp and id.
  ImageBase& operator=(const ImageBase&) = default;
  ~ImageBase() override = default;

  virtual int GetNumChannels() const = 0;
  // Into / from OpenCV's blue-first channel order.
  virtual void ConvertToCvFormat(cv::Mat& out) const = 0;
  virtual void SetFromCvFormat(const cv::Mat& in) = 0;
  // Mean over a size x size window, edges mirrored without repeating the edge.
  virtual void BoxFilter(ImageBase<T>& filtered, int size) const;
  // The OpenCV colour the drawing operations use for this colour.
  virtual cv::Scalar GetCvColor(const ColorRGBA& color) const;

  uint32_t GetTimestamp() const { return _timestamp; }
  void SetTimestamp(uint32_t timestamp) { _timestamp = timestamp; }
  uint32_t GetImageId() const { return _imageId; }
  void SetImageId(uint32_t imageId) { _imageId = imageId; }

  // Deep copy of pixels, time stamp and id.
  void CopyTo(ImageBase<T>& other) const;

  // PNG and the other formats of OpenCV's reader; names ending in "bmp" or
  // "BMP" go to ReadBMP and need a 3-channel image.
  Result Load(const std::string& fileName);
  // Creates the folder (mode 0770); the format follows the extension.
  Result Save(const std::string& fileName, int quality) const;

  void DrawLine(const Point2f& from, const Point2f& to, const ColorRGBA& color, int thickness);
  void DrawRect(const Rectangle<float>& rect, const ColorRGBA& color, int thickness);
  void DrawFilledRect(const Rectangle<float>& rect, const ColorRGBA& color);
  void DrawFilledRectInt(const Rectangle<int>& rect, const ColorRGBA& color);
  void DrawCircle(const Point2f& center, const ColorRGBA& color, int radius, int thickness);
  void DrawFilledCircle(const Point2f& center, const ColorRGBA& color, int radius);
  void DrawFilledConvexPoly(const std::vector<Point2i>& points, const ColorRGBA& color);
  void DrawText(const Point2f& position, const std::string& text, const ColorRGBA& color, float scale,
                bool dropShadow, int thickness, bool centerHorizontally);
  void DrawCenteredText(const std::string& text, int font, float scale, int thickness, const ColorRGBA& color,
                        int row, bool drawTwice);
  // Copies subImage with its top-left corner at topLeft, clipped to this
  // image; unless drawBlankPixels is set, pixels equal to blankPixel are skipped.
  void DrawSubImage(const ImageBase<T>& subImage, const Point2f& topLeft, const T& blankPixel,
                    bool drawBlankPixels);

  // Where a sub-image of numRows x numCols with its top-left corner at
  // topLeft lands in this image: rows and columns here, and the first row
  // and column of the sub-image they start from. False when nothing lands.
  struct SubImagePlacement {
    int rowBegin = 0, rowEnd = 0, colBegin = 0, numCols = 0;
    int subRowBegin = 0, subColBegin = 0;
  };
  bool PlaceSubImage(int numRows, int numCols, const Point2f& topLeft, SubImagePlacement& placement) const;

  // Width and height of the text in the drawing font (baseline not included).
  static Point2f GetTextSize(const std::string& text, float scale, int thickness);
  // The largest scale (steps of 0.05 from 0.1, below 3.0) at which the text
  // fits maxWidth; thickness is not used (measured with 1).
  static void FindTextScaleForWidth(const std::string& text, int font, int thickness, int maxWidth,
                                    Point2i& size, float& scale);

  // The font all text is drawn in, and OpenCV's 8-connected line type.
  static constexpr int kDrawFont = 50;
  static constexpr int kLineType = 8;

 protected:
  uint32_t _timestamp = 0;
  uint32_t _imageId = 0;
};

// The reader behind Load for uncompressed Windows bitmaps: pixels in r, g, b
// (, a) order; an empty matrix when the file is missing, malformed or of an
// unsupported depth.
cv::Mat ReadBMP(const std::string& fileName);

}  // namespace Vision
}  // namespace Drel
