#include "coretech/vision/image/image.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "coretech/vision/image/hsvToRgb565.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

namespace {

bool ExpectCvType(const cv::Mat& in, int type, const char* eventName) {
  if (in.type() == type) {
    return true;
  }
  LOG_ERROR(eventName, "Expected an OpenCV matrix of type %d, got %d", type, in.type());
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Image

Image::Image(const ImageRGBA& rgba) { rgba.ConvertToGray(*this); }

void Image::ConvertToCvFormat(cv::Mat& out) const { _mat.copyTo(out); }

void Image::SetFromCvFormat(const cv::Mat& in) {
  if (ExpectCvType(in, CV_8UC1, "Image.SetFromCvFormat.InvalidType")) {
    in.copyTo(_mat);
  }
}

void Image::BoxFilter(ImageBase<uint8_t>& filtered, int size) const {
  const int rows = GetNumRows();
  const int cols = GetNumCols();
  if (size != 3 || rows < 3 || cols < 3) {
    ImageBase<uint8_t>::BoxFilter(filtered, size);
    return;
  }
  cv::Mat_<uint8_t>& dest = filtered.get_CvMat_();
  // Writing into storage this image reads from would feed filtered rows back
  // into the filter, so such an output is filled from a separate result.
  const bool overlaps = dest.data != nullptr && dest.datastart < _mat.dataend && _mat.datastart < dest.dataend;
  cv::Mat_<uint8_t> separate;
  cv::Mat_<uint8_t>& out = overlaps ? separate : dest;
  if (out.rows != rows || out.cols != cols || out.dims != 2) {
    out.create(rows, cols);
  }

  // Kept between calls: the face drawer filters every frame, and every sum is
  // written before it is read.
  thread_local std::vector<uint16_t> columnSums;
  columnSums.resize(static_cast<size_t>(cols));
  uint16_t* sums = columnSums.data();
  for (int row = 0; row < rows; ++row) {
    // Reflect without repeating the edge: above row 0 lies row 1.
    const uint8_t* above = _mat.ptr<uint8_t>(row == 0 ? 1 : row - 1);
    const uint8_t* middle = _mat.ptr<uint8_t>(row);
    const uint8_t* below = _mat.ptr<uint8_t>(row == rows - 1 ? rows - 2 : row + 1);
#pragma omp simd
    for (int col = 0; col < cols; ++col) {
      sums[col] = static_cast<uint16_t>(above[col] + middle[col] + below[col]);
    }
    uint8_t* result = out.ptr<uint8_t>(row);
    // (sum * 7282) >> 16 is the integer part of sum / 9 for every sum of nine
    // bytes, as is the product with the single-precision 1/9 truncated.
    result[0] = static_cast<uint8_t>((uint32_t{sums[1]} * 2 + sums[0]) * 7282u >> 16);
#pragma omp simd
    for (int col = 1; col < cols - 1; ++col) {
      const uint32_t sum = uint32_t{sums[col - 1]} + sums[col] + sums[col + 1];
      result[col] = static_cast<uint8_t>(sum * 7282u >> 16);
    }
    result[cols - 1] = static_cast<uint8_t>((uint32_t{sums[cols - 2]} * 2 + sums[cols - 1]) * 7282u >> 16);
  }
  if (overlaps) {
    separate.copyTo(dest);
  }
}

void Image::ConvertToRGB565WithHS(uint8_t hue, uint8_t saturation, ImageRGB565& out) const {
  // With one hue and saturation the colour depends on the gray value alone.
  uint16_t table[256];
  for (int value = 0; value < 256; ++value) {
    table[value] = HsvToRgb565(hue, saturation, static_cast<uint8_t>(value));
  }
  const int rows = GetNumRows();
  const int cols = GetNumCols();
  out.Allocate(rows, cols);
  for (int row = 0; row < rows; ++row) {
    const uint8_t* gray = GetRow(row);
    PixelRGB565* dest = out.GetRow(row);
    for (int col = 0; col < cols; ++col) {
      dest[col] = PixelRGB565(table[gray[col]]);
    }
  }
}

// ---------------------------------------------------------------------------
// ImageRGB

ImageRGB::ImageRGB(const ImageRGBA& rgba) : ImageBase<PixelRGB>(rgba.GetNumRows(), rgba.GetNumCols()) {
  for (int row = 0; row < GetNumRows(); ++row) {
    const PixelRGBA* in = rgba.GetRow(row);
    PixelRGB* dest = GetRow(row);
    for (int col = 0; col < GetNumCols(); ++col) {
      dest[col] = PixelRGB(in[col].r, in[col].g, in[col].b);
    }
  }
  _timestamp = rgba.GetTimestamp();
  _imageId = rgba.GetImageId();
}

void ImageRGB::ConvertToCvFormat(cv::Mat& out) const {
  if (IsEmpty()) {
    out.release();
    return;
  }
  cv::cvtColor(_mat, out, cv::COLOR_RGB2BGR);
}

void ImageRGB::SetFromCvFormat(const cv::Mat& in) {
  if (ExpectCvType(in, CV_8UC3, "ImageRGB.SetFromCvFormat.InvalidType")) {
    cv::cvtColor(in, _mat, cv::COLOR_BGR2RGB);
  }
}

void ImageRGB::ConvertHSVToRGB565(ImageRGB565& out) const {
  const int rows = GetNumRows();
  const int cols = GetNumCols();
  out.Allocate(rows, cols);
  for (int row = 0; row < rows; ++row) {
    const PixelRGB* hsv = GetRow(row);
    PixelRGB565* dest = out.GetRow(row);
    for (int col = 0; col < cols; ++col) {
      dest[col] = PixelRGB565(HsvToRgb565(hsv[col].r, hsv[col].g, hsv[col].b));
    }
  }
}

// ---------------------------------------------------------------------------
// ImageRGBA

ImageRGBA::ImageRGBA(const ImageRGB& rgb, uint8_t alpha) : ImageBase<PixelRGBA>(rgb.GetNumRows(), rgb.GetNumCols()) {
  for (int row = 0; row < GetNumRows(); ++row) {
    const PixelRGB* in = rgb.GetRow(row);
    PixelRGBA* dest = GetRow(row);
    for (int col = 0; col < GetNumCols(); ++col) {
      dest[col] = PixelRGBA(in[col].r, in[col].g, in[col].b, alpha);
    }
  }
  _timestamp = rgb.GetTimestamp();
  _imageId = rgb.GetImageId();
}

void ImageRGBA::ConvertToCvFormat(cv::Mat& out) const {
  if (IsEmpty()) {
    out.release();
    return;
  }
  cv::cvtColor(_mat, out, cv::COLOR_RGBA2BGRA);
}

void ImageRGBA::SetFromCvFormat(const cv::Mat& in) {
  if (ExpectCvType(in, CV_8UC3, "ImageRGBA.SetFromCvFormat.InvalidType")) {
    cv::cvtColor(in, _mat, cv::COLOR_BGR2RGBA);
  }
}

ImageRGBA& ImageRGBA::SetFromGray(const Image& gray) {
  if (gray.IsEmpty()) {
    _mat.release();
  } else {
    cv::cvtColor(gray.get_CvMat_(), _mat, cv::COLOR_GRAY2RGBA);
  }
  _timestamp = gray.GetTimestamp();
  _imageId = gray.GetImageId();
  return *this;
}

void ImageRGBA::ConvertToGray(Image& out) const {
  out.SetTimestamp(_timestamp);
  out.SetImageId(_imageId);
  if (IsEmpty()) {
    out.get_CvMat_().release();
    return;
  }
  cv::cvtColor(_mat, out.get_CvMat_(), cv::COLOR_RGBA2GRAY);
}

ImageRGBA& ImageRGBA::SetFromRGB565(const ImageRGB565& src, uint8_t alpha) {
  if (GetNumRows() != src.GetNumRows() || GetNumCols() != src.GetNumCols()) {
    LOG_ERROR("ImageRGBA.SetFromRGB565.SizeMismatch", "Image is %dx%d, RGB565 source is %dx%d", GetNumCols(),
              GetNumRows(), src.GetNumCols(), src.GetNumRows());
    return *this;
  }
  if (alpha == 255) {
    // OpenCV's conversion gives the same bytes (low bits zero, opaque) and is
    // vectorised; "BGR565" keeps blue in the low bits, as our pixels do. The
    // target has the source's size and type, so it is written in place.
    cv::cvtColor(src.get_CvMat_(), _mat, cv::COLOR_BGR5652RGBA);
    return *this;
  }
  for (int row = 0; row < GetNumRows(); ++row) {
    const PixelRGB565* in = src.GetRow(row);
    PixelRGBA* dest = GetRow(row);
    for (int col = 0; col < GetNumCols(); ++col) {
      dest[col] = PixelRGBA(in[col].r(), in[col].g(), in[col].b(), alpha);
    }
  }
  return *this;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA words are built in little-endian byte order");

void ImageRGBA::DrawSubImageRGB565(const ImageRGB565& subImage, const Point2f& topLeft, bool drawBlankPixels) {
  SubImagePlacement at;
  if (!PlaceSubImage(subImage.GetNumRows(), subImage.GetNumCols(), topLeft, at)) {
    return;
  }
  // The composed face draws the full-face eyes this way every frame: the
  // conversion and the choice are done a word at a time, without a branch,
  // so that the compiler makes vector code of it.
  const uint32_t keepBlank = drawBlankPixels ? 0u : ~0u;
  for (int row = at.rowBegin; row < at.rowEnd; ++row) {
    const PixelRGB565* source = subImage.GetRow(at.subRowBegin + (row - at.rowBegin)) + at.subColBegin;
    PixelRGBA* dest = GetRow(row) + at.colBegin;
#pragma omp simd
    for (int col = 0; col < at.numCols; ++col) {
      const uint32_t value = source[col].GetValue();
      // Red, green, blue and alpha in memory order (little-endian), low bits zero.
      const uint32_t drawn = ((value >> 11) << 3) | (((value >> 5) & 63u) << 10) | ((value & 31u) << 19) | 0xFF000000u;
      uint32_t under = 0;
      std::memcpy(&under, &dest[col], sizeof(under));
      const uint32_t keepUnder = value == 0 ? keepBlank : 0u;
      const uint32_t result = (under & keepUnder) | (drawn & ~keepUnder);
      std::memcpy(static_cast<void*>(&dest[col]), &result, sizeof(result));
    }
  }
}

// ---------------------------------------------------------------------------
// ImageRGB565

ImageRGB565::ImageRGB565(const ImageRGB& rgb) { SetFromImageRGB(rgb); }

void ImageRGB565::ConvertToCvFormat(cv::Mat& out) const {
  if (IsEmpty()) {
    out.release();
    return;
  }
  // OpenCV's "BGR565" keeps blue in the low bits, as our pixels do.
  cv::cvtColor(_mat, out, cv::COLOR_BGR5652BGR);
}

void ImageRGB565::SetFromCvFormat(const cv::Mat& in) {
  if (ExpectCvType(in, CV_8UC3, "ImageRGB565.SetFromCvFormat.InvalidType")) {
    cv::cvtColor(in, _mat, cv::COLOR_BGR2BGR565);
  }
}

ImageRGB565& ImageRGB565::SetFromImageRGB565(const ImageRGB565& other) {
  other.CopyTo(*this);
  return *this;
}

namespace {
// "BGR565" keeps blue in the low bits, as our pixels do.
void PackInto(const cv::Mat& src, bool empty, int conversion, cv::Mat_<PixelRGB565>& packed) {
  if (empty) {
    packed.release();
  } else {
    cv::cvtColor(src, packed, conversion);
  }
}
}  // namespace

ImageRGB565& ImageRGB565::SetFromImageRGB(const ImageRGB& src) {
  PackInto(src.get_CvMat_(), src.IsEmpty(), cv::COLOR_RGB2BGR565, _mat);
  return *this;
}

ImageRGB565& ImageRGB565::SetFromImageRGBA(const ImageRGBA& src) {
  PackInto(src.get_CvMat_(), src.IsEmpty(), cv::COLOR_RGBA2BGR565, _mat);
  return *this;
}

}  // namespace Vision
}  // namespace Drel
