// The four image classes: 8-bit gray, RGB, RGBA and the RGB565 frames of the
// face display (96 rows of 184 pixels, sent to the LCD as they lie in memory).
#pragma once

#include "coretech/vision/image/imageBase.h"

namespace Drel {
namespace Vision {

class ImageRGB;
class ImageRGBA;
class ImageRGB565;

class Image : public ImageBase<uint8_t> {
 public:
  Image() = default;
  Image(int numRows, int numCols) : ImageBase<uint8_t>(numRows, numCols) {}
  Image(int numRows, int numCols, const uint8_t& value) : ImageBase<uint8_t>(numRows, numCols, value) {}
  explicit Image(const cv::Mat_<uint8_t>& mat) : ImageBase<uint8_t>(mat) {}
  // Gray of the RGBA image (ImageRGBA::ConvertToGray), time stamp and id copied.
  explicit Image(const ImageRGBA& rgba);

  int GetNumChannels() const override { return 1; }
  void ConvertToCvFormat(cv::Mat& out) const override;
  void SetFromCvFormat(const cv::Mat& in) override;
  // Size 3 on images of at least 3 x 3 takes an exact integer fast path.
  void BoxFilter(ImageBase<uint8_t>& filtered, int size) const override;
  cv::Scalar GetCvColor(const ColorRGBA& color) const override;

  // Colours the gray values with one hue and saturation (gray is the value).
  void ConvertToRGB565WithHS(uint8_t hue, uint8_t saturation, ImageRGB565& out) const;
};

class ImageRGB : public ImageBase<PixelRGB> {
 public:
  ImageRGB() = default;
  ImageRGB(int numRows, int numCols) : ImageBase<PixelRGB>(numRows, numCols) {}
  explicit ImageRGB(const cv::Mat_<PixelRGB>& mat) : ImageBase<PixelRGB>(mat) {}
  // Alpha dropped; time stamp and id copied.
  explicit ImageRGB(const ImageRGBA& rgba);

  int GetNumChannels() const override { return 3; }
  void ConvertToCvFormat(cv::Mat& out) const override;
  void SetFromCvFormat(const cv::Mat& in) override;

  // Hue, saturation and value from the first, second and third channel.
  void ConvertHSVToRGB565(ImageRGB565& out) const;
};

class ImageRGBA : public ImageBase<PixelRGBA> {
 public:
  ImageRGBA() = default;
  ImageRGBA(int numRows, int numCols) : ImageBase<PixelRGBA>(numRows, numCols) {}
  explicit ImageRGBA(const cv::Mat_<PixelRGBA>& mat) : ImageBase<PixelRGBA>(mat) {}
  // Every alpha set to the given value; time stamp and id copied.
  ImageRGBA(const ImageRGB& rgb, uint8_t alpha);

  int GetNumChannels() const override { return 4; }
  void ConvertToCvFormat(cv::Mat& out) const override;
  // From three channels B, G, R; alpha 255.
  void SetFromCvFormat(const cv::Mat& in) override;

  // r = g = b = gray, alpha 255; time stamp and id copied.
  ImageRGBA& SetFromGray(const Image& gray);
  void ConvertToGray(Image& out) const;
  // This image must already have the source's size; time stamp and id kept.
  ImageRGBA& SetFromRGB565(const ImageRGB565& src, uint8_t alpha);
  // DrawSubImage of the opaque RGBA that SetFromRGB565 makes of subImage,
  // without making it: black pixels (opaque black once converted) are the
  // blank ones, skipped unless drawBlankPixels is set.
  void DrawSubImageRGB565(const ImageRGB565& subImage, const Point2f& topLeft, bool drawBlankPixels);
};

class ImageRGB565 : public ImageBase<PixelRGB565> {
 public:
  ImageRGB565() = default;
  ImageRGB565(int numRows, int numCols) : ImageBase<PixelRGB565>(numRows, numCols) {}
  explicit ImageRGB565(const cv::Mat_<PixelRGB565>& mat) : ImageBase<PixelRGB565>(mat) {}
  // Packed from the RGB image; time stamp and id stay 0.
  explicit ImageRGB565(const ImageRGB& rgb);

  // Three colour channels, although a pixel is two bytes.
  int GetNumChannels() const override { return 3; }
  void ConvertToCvFormat(cv::Mat& out) const override;
  void SetFromCvFormat(const cv::Mat& in) override;
  // The packed value as (low byte, high byte, 0, 0).
  cv::Scalar GetCvColor(const ColorRGBA& color) const override;

  ImageRGB565& SetFromImageRGB565(const ImageRGB565& other);
  // Packs every pixel; time stamp and id are not touched.
  ImageRGB565& SetFromImageRGB(const ImageRGB& src);
  // The same from the colour of RGBA pixels (alpha is dropped, not blended),
  // in one pass.
  ImageRGB565& SetFromImageRGBA(const ImageRGBA& src);
};

}  // namespace Vision
}  // namespace Drel
