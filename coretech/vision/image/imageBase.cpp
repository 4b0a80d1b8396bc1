/*
 * Implements the image work shared by the pixel types: copying, file loading and saving,
 * filtering, drawing one image into another and measuring text, plus a reader for Windows bitmaps.
 * Load sends bitmaps to ReadBMP and other files through OpenCV and the class's own
 * SetFromCvFormat; Save goes the other way through ConvertToCvFormat. Drawing lets PlaceSubImage
 * clip first, so the pixel loops need no bounds checks.
 */
#include "coretech/vision/image/imageBase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

namespace {

bool HasBmpSuffix(const std::string& fileName) {
  return Util::FileUtils::FilenameHasSuffix(fileName, "bmp") || Util::FileUtils::FilenameHasSuffix(fileName, "BMP");
}

// Truncates toward zero, far-off values held by ClampToDrawingRange.
int TruncateToInt(float value) { return static_cast<int>(ClampToDrawingRange(value)); }

}  // namespace

// Copies the pixels themselves, along with time stamp and id. OpenCV reuses the target's storage
// when size and type match, so images sharing that storage see the new pixels too.
template <typename T>
void ImageBase<T>::CopyTo(ImageBase<T>& other) const {
  this->_mat.copyTo(other._mat);
  other._timestamp = _timestamp;
  other._imageId = _imageId;
}

template <typename T>
Result ImageBase<T>::Load(const std::string& fileName) {
  if (HasBmpSuffix(fileName)) {
    if (GetNumChannels() != 3) {
      LOG_ERROR("ImageBase.Load.BMPNotSupportedWithSingleChannel", "Bitmap images must be loaded into 3-channel images.");
      return RESULT_FAIL;
    }
    const cv::Mat bmp = ReadBMP(fileName);
    if (bmp.empty()) {
      this->_mat.release();
    } else if (bmp.type() != cv::traits::Type<T>::value) {
      // Only 24-bit files fit the 3-channel classes.
      LOG_ERROR("ImageBase.Load.BMPChannelMismatch", "%s has %d bytes per pixel, which this image cannot hold",
                fileName.c_str(), bmp.channels());
      this->_mat.release();
    } else {
      // The types are equal here, so the assignment shares the pixels ReadBMP allocated instead of
      // converting them. They are already in RGB order and bypass SetFromCvFormat.
      this->_mat = bmp;
    }
  } else {
    try {
      // IMREAD_COLOR yields three 8-bit channels in B, G, R order whatever the file holds, which
      // is the type the colour classes' SetFromCvFormat accepts.
      const cv::Mat read = cv::imread(fileName, GetNumChannels() == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
      if (!read.empty()) {
        SetFromCvFormat(read);
      }
    } catch (const cv::Exception& e) {
      LOG_ERROR("ImageBase.Load.CvImreadFailed", "OpenCV Error: %s", e.what());
      return RESULT_FAIL;
    }
  }
  return this->IsEmpty() ? RESULT_FAIL : RESULT_OK;
}

// The quality matters to JPEG files only. A false return and an exception from imwrite both end as
// RESULT_FAIL.
template <typename T>
Result ImageBase<T>::Save(const std::string& fileName, int quality) const {
  cv::Mat cvImage;
  ConvertToCvFormat(cvImage);
  Util::FileUtils::CreateDirectory(fileName, true, true, 0770);
  try {
    if (!cv::imwrite(fileName, cvImage, {cv::IMWRITE_JPEG_QUALITY, quality})) {
      LOG_WARNING("ImageBase.Save.ImwriteFailed", "Failed writing %dx%d image to %s", cvImage.cols, cvImage.rows,
                  fileName.c_str());
      return RESULT_FAIL;
    }
  } catch (const cv::Exception& e) {
    LOG_WARNING("ImageBase.Save.ImwriteException", "Failed writing to %s: %s", fileName.c_str(), e.what());
    return RESULT_FAIL;
  }
  return RESULT_OK;
}

// Averages size x size pixels, keeping the pixel depth (-1). The border mirrors without repeating
// the edge, so at size 3 column 0 averages columns 1, 0 and 1. If OpenCV throws, the output
// becomes an unfiltered copy and the caller learns of it only from the log.
template <typename T>
void ImageBase<T>::BoxFilter(ImageBase<T>& filtered, int size) const {
  try {
    cv::boxFilter(this->_mat, filtered._mat, -1, cv::Size(size, size), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
  } catch (const cv::Exception& e) {
    LOG_ERROR("ImageBase.BoxFilter.OpenCvBoxFilterFailed", "%s", e.what());
    CopyTo(filtered);
  }
}

// Clips a numRows x numCols image at topLeft to this one. Ten columns at x = -3 give colBegin 0,
// numCols 7 and subColBegin 3. On false nothing is visible and the placement is only partly
// filled, so it must not be used.
template <typename T>
bool ImageBase<T>::PlaceSubImage(int numRows, int numCols, const Point2f& topLeft,
                                 SubImagePlacement& placement) const {
  const int x0 = TruncateToInt(topLeft.x);
  const int y0 = TruncateToInt(topLeft.y);
  placement.rowBegin = std::max(y0, 0);
  placement.rowEnd = std::min(y0 + numRows, this->GetNumRows());
  placement.colBegin = std::max(x0, 0);
  const int colEnd = std::min(x0 + numCols, this->GetNumCols());
  // The ranges are half-open: an image starting exactly at the right or bottom edge, or one
  // without pixels, has nothing to draw.
  if (placement.rowBegin >= placement.rowEnd || placement.colBegin >= colEnd) {
    return false;
  }
  placement.numCols = colEnd - placement.colBegin;
  // Truncation is symmetric around zero, so y = -3.7 gives y0 = -3 and skips 3 rows; rounding down
  // in one place only would shift the picture.
  placement.subRowBegin = topLeft.y < 0 ? TruncateToInt(-topLeft.y) : 0;
  placement.subColBegin = topLeft.x < 0 ? TruncateToInt(-topLeft.x) : 0;
  return true;
}

// Copies the visible part without blending: a pixel either replaces the one below or, if it equals
// blankPixel and drawBlankPixels is false, leaves it alone.
template <typename T>
void ImageBase<T>::DrawSubImage(const ImageBase<T>& subImage, const Point2f& topLeft, const T& blankPixel,
                                bool drawBlankPixels) {
  SubImagePlacement at;
  if (!PlaceSubImage(subImage.GetNumRows(), subImage.GetNumCols(), topLeft, at)) {
    return;
  }
  const int numCols = at.numCols;
  for (int row = at.rowBegin; row < at.rowEnd; ++row) {
    const T* source = subImage.GetRow(at.subRowBegin + (row - at.rowBegin)) + at.subColBegin;
    T* dest = this->GetRow(row) + at.colBegin;
    if (drawBlankPixels) {
      std::copy(source, source + numCols, dest);
      continue;
    }
    if constexpr (sizeof(T) == sizeof(uint32_t)) {
      // A full-face sprite (the eyes) is drawn every frame: four-byte pixels
      // are compared and chosen as words, without a branch, which the
      // compiler turns into vector code.
      uint32_t blank = 0;
      std::memcpy(&blank, &blankPixel, sizeof(blank));
#pragma omp simd
      for (int col = 0; col < numCols; ++col) {
        uint32_t drawn = 0;
        uint32_t under = 0;
        std::memcpy(&drawn, &source[col], sizeof(drawn));
        std::memcpy(&under, &dest[col], sizeof(under));
        // The whole word must match, alpha included: a pixel with the blank colour but another
        // alpha is drawn.
        const uint32_t result = drawn == blank ? under : drawn;
        std::memcpy(static_cast<void*>(&dest[col]), &result, sizeof(result));
      }
      continue;
    }
    for (int col = 0; col < numCols; ++col) {
      if (std::memcmp(&source[col], &blankPixel, sizeof(T)) != 0) {
        dest[col] = source[col];
      }
    }
  }
}

// The baseline is dropped, so the height leaves out what hangs below it, as in "g".
template <typename T>
Point2f ImageBase<T>::GetTextSize(const std::string& text, float scale, int thickness) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, kDrawFont, scale, thickness, &baseline);
  return Point2f(static_cast<float>(size.width), static_cast<float>(size.height));
}

// Tries scales from 0.1 in steps of 0.05 until the text is wider than maxWidth, then steps back
// and returns the last size that fitted. If even 0.1 is too wide, size is (0, 0) and scale 0.05.
// Measuring uses thickness 1 whatever the caller passes.
template <typename T>
void ImageBase<T>::FindTextScaleForWidth(const std::string& text, int font, int /*thickness*/, int maxWidth,
                                         Point2i& size, float& scale) {
  constexpr float kStep = 0.05f;
  scale = 0.1f;
  Point2i fitting(0, 0);
  while (true) {
    int baseline = 0;
    const cv::Size measured = cv::getTextSize(text, font, scale, 1, &baseline);
    size = Point2i(measured.width, measured.height);
    if (measured.width > maxWidth) {
      scale -= kStep;
      size = fitting;
      return;
    }
    fitting = size;
    scale += kStep;
    if (!(scale < 3.0f)) {
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Windows bitmaps

namespace {

constexpr size_t kBmpHeaderSize = 54;  // file header and the 40-byte info header
// Sprites and face frames are tiny; anything near this is a lying header.
constexpr int64_t kMaxBmpPixels = int64_t{1} << 24;

// Little-endian: bytes 36 00 00 00 (hex) give 54. There is no bounds check, so the caller must
// know that at + 3 lies inside; ReadBMP's fields end well within the 54 bytes it checks for first.
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
         (uint32_t{bytes[at + 3]} << 24);
}

int32_t ReadS32(const std::vector<uint8_t>& bytes, size_t at) { return static_cast<int32_t>(ReadU32(bytes, at)); }

// The empty matrix is the failure signal, which Load turns into RESULT_FAIL.
cv::Mat RefuseBmp(const std::string& fileName, const char* reason) {
  LOG_ERROR("ReadBMP.InvalidHeader", "%s: %s", fileName.c_str(), reason);
  return cv::Mat();
}

}  // namespace

// Returns the pixels top row first, colours in R, G, B order, or an empty matrix on failure.
cv::Mat ReadBMP(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    LOG_ERROR("ReadBMP.FileNotFound", "%s", fileName.c_str());
    return cv::Mat();
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  // Every field is checked against the file before anything is read or
  // allocated from it.
  if (bytes.size() < kBmpHeaderSize) {
    return RefuseBmp(fileName, "file shorter than its header");
  }
  const uint32_t pixelOffset = ReadU32(bytes, 10);
  const int32_t width = ReadS32(bytes, 18);
  const int32_t height = ReadS32(bytes, 22);
  // The bit count, followed by the compression field: for an uncompressed
  // file the 32-bit value is the bit count itself.
  const uint32_t bitCountAndCompression = ReadU32(bytes, 28);
  if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min()) {
    return RefuseBmp(fileName, "width or height out of range");
  }
  // A negative height marks a file stored top row first. Widening comes before the negation and
  // the product below, so neither overflows.
  const int64_t numRows = height < 0 ? -int64_t{height} : int64_t{height};
  const int64_t numCols = width;
  if (numRows * numCols > kMaxBmpPixels) {
    return RefuseBmp(fileName, "too many pixels");
  }
  // 24 bits give 3. A compression value of 1 adds 65536, so 8 bits become 65544 / 8 = 8193 and the
  // check below refuses the file.
  const uint32_t bytesPerPixel = bitCountAndCompression / 8;
  if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) {
    LOG_ERROR("ReadBMP.UnexpectedNumChannels", "%d", static_cast<int>(std::min<uint32_t>(bytesPerPixel, INT32_MAX)));
    return cv::Mat();
  }
  // File rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take (120 + 31) / 32 * 4 =
  // 16 bytes, not 15.
  const int64_t rowBytes = ((int64_t{bytesPerPixel} * 8 * numCols + 31) / 32) * 4;
  // The copy loop below reads without further checks and relies on this one.
  if (int64_t{pixelOffset} + rowBytes * numRows > static_cast<int64_t>(bytes.size())) {
    return RefuseBmp(fileName, "pixel data extends past the end of the file");
  }

  const int rows = static_cast<int>(numRows);
  const int cols = static_cast<int>(numCols);
  cv::Mat out(rows, cols, CV_8UC(static_cast<int>(bytesPerPixel)));
  for (int row = 0; row < rows; ++row) {
    // With a positive height the bottom row comes first: of 4 rows, output row 0 is file row 3.
    const int fileRow = height > 0 ? rows - 1 - row : row;
    // Starting afresh from rowBytes skips the padding that the column loop leaves unread.
    const uint8_t* in = bytes.data() + pixelOffset + rowBytes * fileRow;
    uint8_t* dest = out.ptr<uint8_t>(row);
    for (int col = 0; col < cols; ++col, in += bytesPerPixel, dest += bytesPerPixel) {
      switch (bytesPerPixel) {
        case 4:
          // The file stores blue first, so blue and red change places.
          dest[0] = in[2];
          dest[1] = in[1];
          dest[2] = in[0];
          dest[3] = in[3];
          break;
        case 3:
          dest[0] = in[2];
          dest[1] = in[1];
          dest[2] = in[0];
          break;
        default:  // one byte: palette index or gray, copied as it is
          dest[0] = in[0];
          break;
      }
    }
  }
  return out;
}

// The member templates are defined in this source file, so other sources can link only against the
// pixel types instantiated here; a new type needs its own line.
template class ImageBase<uint8_t>;
template class ImageBase<PixelRGB>;
template class ImageBase<PixelRGBA>;
template class ImageBase<PixelRGB565>;

}  // namespace Vision
}  // namespace Drel
