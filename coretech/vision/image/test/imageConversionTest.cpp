/*
 * Checks that the image classes convert between RGB, RGBA, RGB565, gray and OpenCV matrices
 * without changing channel order, bit layout or size. The RGB565 tests compare the conversions
 * with a layout computed here or with literal bytes, so an error in the packing code cannot hide
 * itself. The others follow time stamps and ids through conversions, tell shared pixels from deep
 * copies, and confirm that refused input leaves the target as it was. Views into larger matrices
 * are used to catch code that ignores the row step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "coretech/vision/image/image.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Vision {
namespace {

// The documented bit layout, written out independently of the code under test.
uint16_t ExpectedPacked(int r, int g, int b) { return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

// Reads the frame as raw bytes, low byte first, so it holds on little-endian machines.
TEST(RGB565, PackingAndMemoryLayoutOfAFaceFrame) {
  struct Case {
    uint8_t r, g, b;
    uint8_t lowByte, highByte;
  };
  // The last two cases sit on either side of the smallest step: (7, 3, 7) packs to 0, while (8, 4,
  // 8) sets the lowest bit of each field, giving 0x0821.
  const Case cases[] = {
      {255, 0, 0, 0x00, 0xF8}, {0, 255, 0, 0xE0, 0x07},       {0, 0, 255, 0x1F, 0x00},
      {255, 255, 255, 0xFF, 0xFF}, {0x12, 0x34, 0x56, 0xAA, 0x11}, {7, 3, 7, 0x00, 0x00},  // low bits dropped
      {8, 4, 8, 0x21, 0x08},
  };
  ImageRGB rgb(96, 184);
  rgb.FillWith(PixelRGB(1, 2, 3));
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    rgb(0, static_cast<int>(i)) = PixelRGB(cases[i].r, cases[i].g, cases[i].b);
  }
  const ImageRGB565 frame(rgb);
  ASSERT_EQ(frame.GetNumRows(), 96);
  ASSERT_EQ(frame.GetNumCols(), 184);
  // The flat byte indexing below needs rows without gaps: 184 pixels of 2 bytes make a step of
  // 368, and 96 rows make 35328 bytes.
  ASSERT_TRUE(frame.IsContinuous());
  const cv::Mat_<PixelRGB565>& mat = frame.get_CvMat_();
  EXPECT_EQ(mat.total() * mat.elemSize(), 35328u);
  EXPECT_EQ(mat.step[0], 368u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame.GetDataPointer());
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytes[2 * i], cases[i].lowByte);
    EXPECT_EQ(bytes[2 * i + 1], cases[i].highByte);
    const PixelRGB565 pixel(cases[i].r, cases[i].g, cases[i].b);
    EXPECT_EQ(pixel.GetValue(), (cases[i].highByte << 8) | cases[i].lowByte);
    EXPECT_EQ(pixel.r(), cases[i].r & 0xF8);
    EXPECT_EQ(pixel.g(), cases[i].g & 0xFC);
    EXPECT_EQ(pixel.b(), cases[i].b & 0xF8);
  }
  // The last pixel of the frame lies in the last two bytes.
  EXPECT_EQ(bytes[35326], ExpectedPacked(1, 2, 3) & 0xFF);
  EXPECT_EQ(bytes[35327], ExpectedPacked(1, 2, 3) >> 8);
}

// Every red and green value and a spread of blues through each path that
// packs or expands, against the documented layout.
TEST(RGB565, EveryPathPacksAndExpandsWithTheSameLayout) {
  ImageRGB rgb(256, 256);
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      // 13 is odd, so along a row g * 13 modulo 256 takes each blue value once.
      rgb(r, g) = PixelRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>((r * 7 + g * 13) & 255));
    }
  }
  ImageRGB565 fromRgb;
  fromRgb.SetFromImageRGB(rgb);
  cv::Mat bgr;
  rgb.ConvertToCvFormat(bgr);
  ImageRGB565 fromCv;
  fromCv.SetFromCvFormat(bgr);

  cv::Mat expanded;
  fromRgb.ConvertToCvFormat(expanded);
  ASSERT_EQ(expanded.type(), CV_8UC3);
  // Sized beforehand because SetFromRGB565 does not resize its target.
  ImageRGBA rgba(256, 256);
  rgba.SetFromRGB565(fromRgb, 77);

  // Mismatches are counted and checked once, so a broken layout gives one failure instead of
  // thousands.
  int mismatches = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      const PixelRGB& in = rgb(r, g);
      const uint16_t expected = ExpectedPacked(in.r, in.g, in.b);
      mismatches += fromRgb(r, g).GetValue() != expected;
      mismatches += fromCv(r, g).GetValue() != expected;
      // OpenCV order is blue first, so red is at index 2.
      const cv::Vec3b bgrOut = expanded.at<cv::Vec3b>(r, g);
      mismatches += bgrOut[2] != (in.r & 0xF8) || bgrOut[1] != (in.g & 0xFC) || bgrOut[0] != (in.b & 0xF8);
      const PixelRGBA& outRgba = rgba(r, g);
      mismatches += outRgba != PixelRGBA(in.r & 0xF8, in.g & 0xFC, in.b & 0xF8, 77);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Every RGB565 value, opaque (the library's conversion) and translucent (our
// own loop), into a whole image and into a view of a larger one.
TEST(RGB565, ExpandsEveryValueToRGBAForAnyAlpha) {
  ImageRGB565 all(256, 256);
  // The high byte picks the row and the low byte the column, so 256 x 256 pixels hold each 16-bit
  // value once.
  for (int value = 0; value < 65536; ++value) all(value >> 8, value & 255) = PixelRGB565(static_cast<uint16_t>(value));
  for (const uint8_t alpha : {uint8_t{255}, uint8_t{77}, uint8_t{0}}) {
    SCOPED_TRACE(int(alpha));
    // The view leaves a border one pixel wide in the larger matrix. Code that ignored the row step
    // would write into it.
    cv::Mat_<PixelRGBA> big(258, 258, PixelRGBA(1, 2, 3, 4));
    ImageRGBA whole(256, 256);
    ImageRGBA view(big(cv::Rect(1, 1, 256, 256)));
    const PixelRGBA* const viewData = view.GetRow(0);
    whole.SetFromRGB565(all, alpha);
    view.SetFromRGB565(all, alpha);
    // If the view had been given new storage, the border checks below would pass without proving
    // anything.
    ASSERT_EQ(view.GetRow(0), viewData) << "the view was reallocated";
    int mismatches = 0;
    for (int value = 0; value < 65536; ++value) {
      const PixelRGBA expected(static_cast<uint8_t>((value >> 11) << 3), static_cast<uint8_t>(((value >> 5) & 63) << 2),
                               static_cast<uint8_t>((value & 31) << 3), alpha);
      mismatches += whole(value >> 8, value & 255) != expected;
      mismatches += view(value >> 8, value & 255) != expected;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(big(0, 0), PixelRGBA(1, 2, 3, 4));
    EXPECT_EQ(big(257, 257), PixelRGBA(1, 2, 3, 4));
  }
}

TEST(ImageConversion, RgbRgbaAndGrayKeepChannelsStampAndId) {
  ImageRGB rgb(2, 3);
  rgb.FillWith(PixelRGB(10, 20, 30));
  // One odd pixel in the last place shows up swapped rows and columns.
  rgb(1, 2) = PixelRGB(255, 0, 0);
  rgb.SetTimestamp(1234);
  rgb.SetImageId(99);

  const ImageRGBA rgba(rgb, 128);
  EXPECT_EQ(rgba(0, 0), PixelRGBA(10, 20, 30, 128));
  EXPECT_EQ(rgba(1, 2), PixelRGBA(255, 0, 0, 128));
  EXPECT_EQ(rgba.GetTimestamp(), 1234u);
  EXPECT_EQ(rgba.GetImageId(), 99u);

  const ImageRGB back(rgba);
  EXPECT_EQ(back(1, 2), PixelRGB(255, 0, 0));
  EXPECT_EQ(back.GetImageId(), 99u);

  // OpenCV's integer weights: pure red is 76, pure green 150, pure blue 29.
  ImageRGBA primaries(1, 4);
  // The alphas differ on purpose: gray must depend on colour alone. The weights add up to one, so
  // equal channels of 200 stay 200.
  primaries(0, 0) = PixelRGBA(255, 0, 0, 255);
  primaries(0, 1) = PixelRGBA(0, 255, 0, 255);
  primaries(0, 2) = PixelRGBA(0, 0, 255, 0);
  primaries(0, 3) = PixelRGBA(200, 200, 200, 3);
  primaries.SetTimestamp(5);
  const Image gray(primaries);
  EXPECT_EQ(gray(0, 0), 76);
  // Conversion rounds 149.685 up to 150, whereas Image::GetCvColor cuts it, so pure green is drawn
  // as 149.
  EXPECT_EQ(gray(0, 1), 150);
  EXPECT_EQ(gray(0, 2), 29);
  EXPECT_EQ(gray(0, 3), 200);
  EXPECT_EQ(gray.GetTimestamp(), 5u);

  ImageRGBA fromGray;
  fromGray.SetFromGray(gray);
  EXPECT_EQ(fromGray(0, 0), PixelRGBA(76, 76, 76, 255));
  EXPECT_EQ(fromGray.GetTimestamp(), 5u);

  // Packing into RGB565 leaves time stamp and id alone.
  ImageRGB565 packed;
  // The source carries 1234, so a 7 afterwards shows that the target kept its own stamp; a newly
  // constructed image stays at 0.
  packed.SetTimestamp(7);
  packed.SetFromImageRGB(rgb);
  EXPECT_EQ(packed.GetTimestamp(), 7u);
  EXPECT_EQ(ImageRGB565(rgb).GetTimestamp(), 0u);
}

// Packing RGBA pixels gives the bytes of going through RGB first, whatever
// their alpha, on every channel value.
TEST(ImageConversion, PackingRgbaIsPackingItsRgb) {
  // In each row every colour channel runs through all 256 values, since odd factors and
  // exclusive-or only reorder them modulo 256. Alpha is opaque in the first row, varying in the
  // second and 0 in the third.
  ImageRGBA rgba(3, 256);
  for (int col = 0; col < 256; ++col) {
    const auto v = static_cast<uint8_t>(col);
    rgba(0, col) = PixelRGBA(v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 7), 255);
    rgba(1, col) = PixelRGBA(static_cast<uint8_t>(v * 3), v, static_cast<uint8_t>(v ^ 0x5A), v);
    rgba(2, col) = PixelRGBA(static_cast<uint8_t>(v ^ 0xA5), static_cast<uint8_t>(v * 5), v, 0);
  }
  ImageRGB565 twoSteps;
  twoSteps.SetFromImageRGB(ImageRGB(rgba));
  ImageRGB565 oneStep;
  oneStep.SetFromImageRGBA(rgba);
  // Sizes are asserted first because the loop below indexes by them.
  ASSERT_EQ(oneStep.GetNumRows(), 3);
  ASSERT_EQ(oneStep.GetNumCols(), 256);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 256; ++col) {
      EXPECT_EQ(oneStep(row, col).GetValue(), twoSteps(row, col).GetValue()) << row << ", " << col;
    }
  }
}

TEST(ImageConversion, CopiesShareStorageAndCopyToIsDeep) {
  Image original(4, 5, 9);
  original.SetTimestamp(3);
  original.SetImageId(4);
  Image shared;
  shared = original;
  EXPECT_EQ(shared.GetTimestamp(), 3u);
  EXPECT_EQ(shared.GetImageId(), 4u);
  Image deep;
  original.CopyTo(deep);
  EXPECT_EQ(deep.GetImageId(), 4u);
  // Written after both copies were made: the assigned image sees 200 through the shared pixels,
  // the deep copy keeps 9.
  original(1, 1) = 200;
  EXPECT_EQ(shared(1, 1), 200);
  EXPECT_EQ(deep(1, 1), 9);

  ImageRGB565 a(2, 2);
  a.FillWith(PixelRGB565(0xBEEF));
  a.SetImageId(8);
  ImageRGB565 b;
  // Unlike packing from RGB, copying from another RGB565 image takes over its id, and the pixels
  // are separate.
  b.SetFromImageRGB565(a);
  a(0, 0) = PixelRGB565(0);
  EXPECT_EQ(b(0, 0).GetValue(), 0xBEEF);
  EXPECT_EQ(b.GetImageId(), 8u);
}

TEST(ImageConversion, EmptinessAndRefusedInputs) {
  // Must exist before the refused calls so that their log events can be counted.
  Testing::CaptureLogger logs;
  EXPECT_TRUE(Image().IsEmpty());
  EXPECT_TRUE(Image(0, 5).IsEmpty());
  EXPECT_TRUE(ImageRGBA(3, 0).IsEmpty());
  EXPECT_FALSE(ImageRGB565(1, 1).IsEmpty());

  // SetFromRGB565 needs a target of the source's size and never reallocates.
  ImageRGBA target(2, 2);
  target.FillWith(PixelRGBA(1, 2, 3, 4));
  ImageRGB565 source(3, 3);
  source.FillWith(PixelRGB565(0xFFFF));
  target.SetFromRGB565(source, 255);
  EXPECT_EQ(target.GetNumRows(), 2);
  EXPECT_EQ(target(0, 0), PixelRGBA(1, 2, 3, 4));
  EXPECT_EQ(logs.Count("ImageRGBA.SetFromRGB565.SizeMismatch", Util::LogLevel::Error), 1u);

  // A gray image only takes one-channel matrices.
  Image gray(1, 1, 5);
  gray.SetFromCvFormat(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)));
  EXPECT_EQ(gray.GetNumRows(), 1);
  EXPECT_EQ(gray(0, 0), 5);
  EXPECT_EQ(logs.Count("Image.SetFromCvFormat.InvalidType"), 1u);

  // Converting empty images gives empty images, not exceptions.
  ImageRGB565 emptyOut(2, 2);
  // The output starts as 2 x 2, so this also shows that old pixels do not survive an empty input.
  emptyOut.SetFromImageRGB(ImageRGB());
  EXPECT_TRUE(emptyOut.IsEmpty());
  // The braces matter: with ImageRGBA() this line would declare a function instead of an image.
  Image emptyGray(ImageRGBA{});
  EXPECT_TRUE(emptyGray.IsEmpty());
}

TEST(ImageConversion, ViewsIntoLargerMatricesKeepTheirRowStep) {
  cv::Mat_<uint8_t> big(10, 10, uint8_t{0});
  // cv::Rect takes x, y, width, height, so the view covers columns 2 to 5 and rows 3 to 7. Its
  // rows are 4 bytes long but 10 apart, hence not continuous.
  const Image view(big(cv::Rect(2, 3, 4, 5)));
  EXPECT_FALSE(view.IsContinuous());
  Image copy;
  view.CopyTo(copy);
  EXPECT_EQ(copy.GetNumRows(), 5);
  EXPECT_EQ(copy.GetNumCols(), 4);
  // The temporary image shares the matrix's pixels, so filling it writes into big. The checks take
  // the first and last pixel of the view, then one just below and one just right of it.
  Image(big(cv::Rect(2, 3, 4, 5))).FillWith(7);
  EXPECT_EQ(big(3, 2), 7);
  EXPECT_EQ(big(7, 5), 7);
  EXPECT_EQ(big(8, 5), 0);
  EXPECT_EQ(big(3, 6), 0);
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
