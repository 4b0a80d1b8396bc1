// Pixel types of the image classes. Channels lie red first in memory; an
// RGB565 pixel is one native 16-bit value (low byte first on the robot) with
// red in bits 15-11, green in 10-5 and blue in 4-0.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace Drel {
namespace Vision {

// The channels are the only members, so a row of pixels can be read as a plain run of r, g, b
// values.
template <typename T>
struct PixelRGB_ {
  T r = 0, g = 0, b = 0;
  constexpr PixelRGB_() = default;
  constexpr PixelRGB_(T rIn, T gIn, T bIn) : r(rIn), g(gIn), b(bIn) {}
  constexpr bool operator==(const PixelRGB_& o) const { return r == o.r && g == o.g && b == o.b; }
  constexpr bool operator!=(const PixelRGB_& o) const { return !(*this == o); }
};
using PixelRGB = PixelRGB_<uint8_t>;

// A default pixel has alpha 0, not 255. Comparison includes alpha, so two pixels of the same
// colour with different alpha are unequal.
struct PixelRGBA {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr PixelRGBA() = default;
  constexpr PixelRGBA(uint8_t rIn, uint8_t gIn, uint8_t bIn, uint8_t aIn) : r(rIn), g(gIn), b(bIn), a(aIn) {}
  constexpr bool operator==(const PixelRGBA& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  constexpr bool operator!=(const PixelRGBA& o) const { return !(*this == o); }
};

// Holds only the packed value, so the low bits of the channels are lost on construction. Packing
// the expanded channels again gives the same value.
class PixelRGB565 {
 public:
  constexpr PixelRGB565() = default;
  // Takes a value that is already packed; being explicit, it keeps a plain integer from silently
  // turning into a pixel.
  constexpr explicit PixelRGB565(uint16_t value) : _value(value) {}
  // Packs by dropping the low bits of each channel (never rounds).
  constexpr PixelRGB565(uint8_t r, uint8_t g, uint8_t b) : _value(Pack(r, g, b)) {}

  static constexpr uint16_t Pack(uint8_t r, uint8_t g, uint8_t b) {
    // Masking clears the low bits that would otherwise run into the next field. For (0x12, 0x34,
    // 0x56) the parts are 0x1000, 0x01A0 and 0x000A, together 0x11AA.
    return static_cast<uint16_t>(((r & 0xF8u) << 8) | ((g & 0xFCu) << 3) | (b >> 3));
  }

  constexpr uint16_t GetValue() const { return _value; }
  // Expanded channels, low bits zero.
  constexpr uint8_t r() const { return static_cast<uint8_t>((_value >> 11) << 3); }
  // The mask removes the red bits left above green: 0x11AA >> 5 is 0x8D, masked 0x0D, shifted
  // 0x34. With the low bits zero, white expands to (248, 252, 248).
  constexpr uint8_t g() const { return static_cast<uint8_t>(((_value >> 5) & 63u) << 2); }
  constexpr uint8_t b() const { return static_cast<uint8_t>((_value & 31u) << 3); }

  // Colours that differ only in the dropped bits are equal: (7, 3, 7) equals black.
  constexpr bool operator==(const PixelRGB565& o) const { return _value == o._value; }
  constexpr bool operator!=(const PixelRGB565& o) const { return _value != o._value; }

 private:
  uint16_t _value = 0;
};

// OpenCV steps from pixel to pixel by channel count times channel size, so padding in these types
// would put the two out of step.
static_assert(sizeof(PixelRGB) == 3, "RGB pixels are packed");
static_assert(sizeof(PixelRGBA) == 4, "RGBA pixels are packed");
static_assert(sizeof(PixelRGB565) == 2, "RGB565 pixels are one 16-bit value");

}  // namespace Vision
}  // namespace Drel

// The element types OpenCV stores each pixel type as.
namespace cv {

// Describes a pixel type to OpenCV twice, through DataType and through traits::Depth and
// traits::Type; both must give the same depth and channel count. The specialisations have to be
// seen before a cv::Mat_ of the pixel type is first used.
#define DREL_DECLARE_CV_PIXEL_TYPE(PixelT, ChannelT, NumChannels)                       \
  template <>                                                                          \
  class DataType<PixelT> {                                                             \
   public:                                                                             \
    typedef PixelT value_type;                                                         \
    typedef PixelT work_type;                                                          \
    typedef ChannelT channel_type;                                                     \
    typedef Vec<ChannelT, NumChannels> vec_type;                                       \
    enum {                                                                             \
      generic_type = 0,                                                                \
      channels = NumChannels,                                                          \
      fmt = DataType<channel_type>::fmt + ((channels - 1) << 8),                       \
      depth = DataType<channel_type>::depth,                                           \
      type = CV_MAKETYPE(depth, channels)                                              \
    };                                                                                 \
  };                                                                                   \
  namespace traits {                                                                   \
  template <>                                                                          \
  struct Depth<PixelT> {                                                               \
    enum { value = Depth<ChannelT>::value };                                           \
  };                                                                                   \
  template <>                                                                          \
  struct Type<PixelT> {                                                                \
    enum { value = CV_MAKETYPE(Depth<ChannelT>::value, NumChannels) };                 \
  };                                                                                   \
  }

// RGB565 is declared as two byte channels rather than one 16-bit channel, so OpenCV's per-channel
// work on it sees the low and high byte, not colours. Values handed to OpenCV for such a matrix
// must be split the same way.
DREL_DECLARE_CV_PIXEL_TYPE(Drel::Vision::PixelRGB, uchar, 3)
DREL_DECLARE_CV_PIXEL_TYPE(Drel::Vision::PixelRGBA, uchar, 4)
DREL_DECLARE_CV_PIXEL_TYPE(Drel::Vision::PixelRGB565, uchar, 2)

#undef DREL_DECLARE_CV_PIXEL_TYPE

}  // namespace cv
