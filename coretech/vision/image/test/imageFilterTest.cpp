#include <gtest/gtest.h>

#include <random>

#include "coretech/vision/image/image.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Vision {
namespace {

uint16_t Packed(int r, int g, int b) { return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

Image RandomImage(int rows, int cols, unsigned seed) {
  std::mt19937 random(seed);
  Image image(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      image(r, c) = static_cast<uint8_t>(random());
    }
  }
  return image;
}

// --- hue and saturation -----------------------------------------------------

TEST(HueSaturation, ZeroSaturationReproducesEveryGrayValue) {
  Image gray(1, 256);
  for (int v = 0; v < 256; ++v) gray(0, v) = static_cast<uint8_t>(v);
  for (const uint8_t hue : {uint8_t{0}, uint8_t{43}, uint8_t{200}, uint8_t{255}}) {
    SCOPED_TRACE(int(hue));
    ImageRGB565 out;
    gray.ConvertToRGB565WithHS(hue, 0, out);
    for (int v = 0; v < 256; ++v) {
      ASSERT_EQ(out(0, v).GetValue(), Packed(v, v, v)) << v;
    }
    EXPECT_EQ(out(0, 255).GetValue(), 0xFFFF);
    EXPECT_EQ(out(0, 0).GetValue(), 0);
  }
}

TEST(HueSaturation, SectorsAtTheirBoundaries) {
  // Full saturation and value: the sector decides which channel is full,
  // which is empty and which one varies.
  struct Case {
    uint8_t hue;
    int fullChannel, emptyChannel;  // 0 red, 1 green, 2 blue
  };
  const Case cases[] = {
      {0, 0, 2},    // sector 0: (v, t, p)
      {42, 0, 2},   // still sector 0
      {43, 1, 2},   // sector 1: (q, v, p)
      {86, 1, 0},   // sector 2: (p, v, t)
      {128, 2, 0},  // sector 3: (p, q, v)
      {171, 2, 1},  // sector 4: (t, p, v)
      {255, 0, 1},  // sector 5: (v, p, q)
  };
  Image white(1, 1, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.hue));
    ImageRGB565 out;
    white.ConvertToRGB565WithHS(c.hue, 255, out);
    const PixelRGB565 pixel = out(0, 0);
    const int channels[3] = {pixel.r(), pixel.g(), pixel.b()};
    const int full[3] = {0xF8, 0xFC, 0xF8};
    EXPECT_EQ(channels[c.fullChannel], full[c.fullChannel]);
    EXPECT_EQ(channels[c.emptyChannel], 0);
  }
  // Hue 0 at full saturation is pure red; hue 42 has much green, 43 and 50
  // much red, 50 visibly less than full.
  ImageRGB565 out;
  white.ConvertToRGB565WithHS(0, 255, out);
  EXPECT_EQ(out(0, 0).GetValue(), 0xF800);
  white.ConvertToRGB565WithHS(42, 255, out);
  EXPECT_GT(out(0, 0).g(), 200);
  white.ConvertToRGB565WithHS(43, 255, out);
  EXPECT_GT(out(0, 0).r(), 200);
  white.ConvertToRGB565WithHS(50, 255, out);
  EXPECT_GT(out(0, 0).r(), 200);
  EXPECT_LT(out(0, 0).r(), 0xF8);
}

TEST(HueSaturation, PerPixelHsvMatchesTheWholeImageColouring) {
  const uint8_t pairs[][2] = {{0, 255}, {42, 128}, {43, 200}, {100, 1}, {170, 255}, {255, 77}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(int(pair[0]));
    Image gray(2, 128);
    ImageRGB hsv(2, 128);
    for (int i = 0; i < 256; ++i) {
      gray(i / 128, i % 128) = static_cast<uint8_t>(i);
      hsv(i / 128, i % 128) = PixelRGB(pair[0], pair[1], static_cast<uint8_t>(i));
    }
    ImageRGB565 fromGray, fromHsv;
    gray.ConvertToRGB565WithHS(pair[0], pair[1], fromGray);
    hsv.ConvertHSVToRGB565(fromHsv);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(fromGray(i / 128, i % 128), fromHsv(i / 128, i % 128)) << i;
    }
  }
}

TEST(HueSaturation, OutputIsReusedAndKeepsItsStamp) {
  Image gray(3, 4, 100);
  gray.SetTimestamp(11);
  ImageRGB565 out(3, 4);
  out.SetTimestamp(22);
  const PixelRGB565* before = out.GetDataPointer();
  gray.ConvertToRGB565WithHS(10, 10, out);
  EXPECT_EQ(out.GetDataPointer(), before);
  EXPECT_EQ(out.GetTimestamp(), 22u);
  ImageRGB565 small(1, 1);
  gray.ConvertToRGB565WithHS(10, 10, small);
  EXPECT_EQ(small.GetNumRows(), 3);
  EXPECT_EQ(small.GetNumCols(), 4);
}

// --- box filter ------------------------------------------------------------

// Mean of the reflected 3 x 3 neighbourhood, in single precision: the sum
// times the float 1/9, truncated.
Image ReferenceBox3(const Image& in) {
  const int rows = in.GetNumRows(), cols = in.GetNumCols();
  auto reflect = [](int i, int n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); };
  Image out(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      int sum = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) sum += in(reflect(r + dr, rows), reflect(c + dc, cols));
      out(r, c) = static_cast<uint8_t>(static_cast<int>(static_cast<float>(sum) * (1.0f / 9.0f)));
    }
  }
  return out;
}

TEST(BoxFilter, CentreImpulseShowsTheReflectedBorder) {
  Image impulse(3, 3, 0);
  impulse(1, 1) = 9;
  Image filtered;
  impulse.BoxFilter(filtered, 3);
  const uint8_t expected[3][3] = {{4, 2, 4}, {2, 1, 2}, {4, 2, 4}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(filtered(r, c), expected[r][c]) << r << "," << c;
}

TEST(BoxFilter, FastPathMatchesTheTruncatingReference) {
  // Sizes at the smallest the fast path takes, odd shapes and a face frame;
  // a saturated image gives the largest sums.
  const int shapes[][2] = {{3, 3}, {3, 4}, {4, 3}, {5, 17}, {96, 184}};
  for (const auto& shape : shapes) {
    for (const bool saturated : {false, true}) {
      SCOPED_TRACE(std::to_string(shape[0]) + "x" + std::to_string(shape[1]) + (saturated ? " saturated" : ""));
      const Image in = saturated ? Image(shape[0], shape[1], 255) : RandomImage(shape[0], shape[1], 42);
      const Image expected = ReferenceBox3(in);
      Image filtered;
      in.BoxFilter(filtered, 3);
      ASSERT_EQ(filtered.GetNumRows(), shape[0]);
      ASSERT_EQ(filtered.GetNumCols(), shape[1]);
      EXPECT_EQ(cv::countNonZero(filtered.get_CvMat_() != expected.get_CvMat_()), 0);
    }
  }
}

TEST(BoxFilter, InPlaceReusedAndStampedOutputs) {
  const Image in = RandomImage(8, 9, 7);
  const Image expected = ReferenceBox3(in);

  // Filtering an image into itself gives the same result as into another.
  Image inPlace;
  in.CopyTo(inPlace);
  inPlace.BoxFilter(inPlace, 3);
  EXPECT_EQ(cv::countNonZero(inPlace.get_CvMat_() != expected.get_CvMat_()), 0);

  // A fitting output keeps its storage, time stamp and id.
  Image out(8, 9, 0);
  out.SetTimestamp(5);
  out.SetImageId(6);
  const uint8_t* storage = out.GetDataPointer();
  in.BoxFilter(out, 3);
  EXPECT_EQ(out.GetDataPointer(), storage);
  EXPECT_EQ(out.GetTimestamp(), 5u);
  EXPECT_EQ(out.GetImageId(), 6u);
  EXPECT_EQ(cv::countNonZero(out.get_CvMat_() != expected.get_CvMat_()), 0);
}

TEST(BoxFilter, OtherSizesAndClassesUseTheGeneralFilter) {
  Testing::CaptureLogger logs;
  // Too small for the fast path: reflect-101 of a 2 x 2 image.
  Image tiny(2, 2, 0);
  tiny(0, 0) = 90;
  Image filtered;
  tiny.BoxFilter(filtered, 3);
  // Mirrored without the edge, the far corner sees the 90 four times, the
  // corner itself once.
  EXPECT_EQ(filtered(1, 1), 40);
  EXPECT_EQ(filtered(0, 0), 10);

  ImageRGBA rgba(4, 4);
  rgba.FillWith(PixelRGBA(10, 20, 30, 40));
  ImageRGBA rgbaFiltered;
  rgba.BoxFilter(rgbaFiltered, 5);
  EXPECT_EQ(rgbaFiltered(2, 3), PixelRGBA(10, 20, 30, 40));

  // A size OpenCV refuses is logged and answered with an unfiltered copy.
  Image source = RandomImage(4, 4, 3);
  source.SetImageId(12);
  Image copy;
  source.BoxFilter(copy, 0);
  EXPECT_EQ(logs.Count("ImageBase.BoxFilter.OpenCvBoxFilterFailed", Util::LogLevel::Error), 1u);
  EXPECT_EQ(cv::countNonZero(copy.get_CvMat_() != source.get_CvMat_()), 0);
  EXPECT_EQ(copy.GetImageId(), 12u);
}

// --- sub-image drawing ------------------------------------------------------

ImageRGBA NumberedImage(int rows, int cols) {
  ImageRGBA image(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) image(r, c) = PixelRGBA(static_cast<uint8_t>(r), static_cast<uint8_t>(c), 1, 255);
  return image;
}

TEST(DrawSubImage, FractionalPositionsClipAndTruncateTowardZero) {
  struct Case {
    float x, y;
    int firstRow, lastRow, firstCol, lastCol;  // destination, inclusive; -1 for nothing drawn
    int subRow, subCol;                         // sub-image pixel at the first row and column
  };
  const Case cases[] = {
      {-2.7f, 3.9f, 3, 12, 0, 7, 0, 2},
      {0.0f, 0.0f, 0, 9, 0, 9, 0, 0},
      {-0.5f, -0.5f, 0, 9, 0, 9, 0, 0},      // truncation keeps the whole image
      {178.9f, 90.2f, 90, 95, 178, 183, 0, 0},  // clipped at the right and bottom
      {5.5f, -9.99f, 0, 0, 5, 14, 9, 0},      // one row left
      {-10.0f, 0.0f, -1, -1, -1, -1, 0, 0},   // just off the left
      {184.0f, 0.0f, -1, -1, -1, -1, 0, 0},   // just off the right
      {0.0f, 96.0f, -1, -1, -1, -1, 0, 0},    // just below
      {1e20f, -1e20f, -1, -1, -1, -1, 0, 0},  // far away
  };
  const ImageRGBA sub = NumberedImage(10, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ImageRGBA dest(96, 184);
    const PixelRGBA background(200, 200, 200, 200);
    dest.FillWith(background);
    dest.DrawSubImage(sub, Point2f(c.x, c.y), PixelRGBA(0, 0, 0, 255), true);
    int drawn = 0;
    for (int r = 0; r < 96; ++r) {
      for (int col = 0; col < 184; ++col) {
        const bool inside = c.firstRow >= 0 && r >= c.firstRow && r <= c.lastRow && col >= c.firstCol && col <= c.lastCol;
        if (inside) {
          ++drawn;
          const PixelRGBA expected(static_cast<uint8_t>(c.subRow + r - c.firstRow),
                                   static_cast<uint8_t>(c.subCol + col - c.firstCol), 1, 255);
          ASSERT_EQ(dest(r, col), expected) << r << "," << col;
        } else {
          ASSERT_EQ(dest(r, col), background) << r << "," << col;
        }
      }
    }
    if (c.firstRow >= 0) {
      EXPECT_EQ(drawn, (c.lastRow - c.firstRow + 1) * (c.lastCol - c.firstCol + 1));
    }
  }
}

TEST(DrawSubImage, BlankPixelsAreSkippedOnlyWhenEqualInEveryByte) {
  ImageRGBA sub(1, 3);
  sub(0, 0) = PixelRGBA(0, 0, 0, 255);  // the blank pixel
  sub(0, 1) = PixelRGBA(0, 0, 0, 254);  // differs in alpha only
  sub(0, 2) = PixelRGBA(9, 9, 9, 255);
  const PixelRGBA background(50, 60, 70, 80);
  for (const bool drawBlank : {false, true}) {
    ImageRGBA dest(1, 3);
    dest.FillWith(background);
    dest.DrawSubImage(sub, Point2f(0, 0), PixelRGBA(0, 0, 0, 255), drawBlank);
    EXPECT_EQ(dest(0, 0), drawBlank ? sub(0, 0) : background);
    EXPECT_EQ(dest(0, 1), sub(0, 1));
    EXPECT_EQ(dest(0, 2), sub(0, 2));
  }
}

// Rows of every length a face row can have, so that whole vector steps and
// the pixels left after them are both met, blank pixels at every place.
TEST(DrawSubImage, BlankPixelsAreSkippedAtEveryColumnOfLongRows) {
  const PixelRGBA blank(0, 0, 0, 255);
  const PixelRGBA background(50, 60, 70, 80);
  for (const int cols : {1, 4, 5, 7, 16, 17, 183, 184}) {
    SCOPED_TRACE(cols);
    ImageRGBA sub(3, cols);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < cols; ++c) {
        const int kind = (r + c) % 3;
        sub(r, c) = kind == 0 ? blank : kind == 1 ? PixelRGBA(0, 0, 0, 254) : PixelRGBA(uint8_t(c), uint8_t(r), 9, 255);
      }
    }
    for (const bool drawBlank : {false, true}) {
      ImageRGBA dest(5, 190);
      dest.FillWith(background);
      dest.DrawSubImage(sub, Point2f(2, 1), blank, drawBlank);
      for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 190; ++c) {
          const bool inside = r >= 1 && r < 4 && c >= 2 && c < 2 + cols;
          const bool shown = inside && (drawBlank || sub(r - 1, c - 2) != blank);
          ASSERT_EQ(dest(r, c), shown ? sub(r - 1, c - 2) : background) << r << "," << c << (drawBlank ? " all" : "");
        }
      }
    }
  }
}

// Drawing RGB565 pixels straight onto RGBA must give what converting them
// to opaque RGBA and drawing that with the opaque black blank gives, for
// every RGB565 value, at every kind of placement.
TEST(DrawSubImageRGB565, DrawsWhatConvertingAndDrawingDraws) {
  ImageRGB565 sub(256, 256);
  for (int r = 0; r < 256; ++r) {
    for (int c = 0; c < 256; ++c) {
      // Every value once, with zeros (the blank) scattered over each row too.
      sub(r, c) = PixelRGB565(static_cast<uint16_t>(c % 7 == 3 ? 0 : r * 256 + c));
    }
  }
  ImageRGBA converted(256, 256);
  converted.SetFromRGB565(sub, 255);
  const Point2f placements[] = {{0.f, 0.f}, {-70.5f, -100.f}, {-200.f, 10.f}, {100.f, 50.f}, {184.f, 0.f}, {1e20f, 0.f}};
  for (const Point2f& at : placements) {
    for (const bool drawBlank : {false, true}) {
      SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y) + (drawBlank ? " all" : ""));
      ImageRGBA expected(96, 184);
      for (int r = 0; r < 96; ++r)
        for (int c = 0; c < 184; ++c) expected(r, c) = PixelRGBA(uint8_t(r), uint8_t(c), uint8_t(r ^ c), 77);
      ImageRGBA drawn(96, 184);
      expected.CopyTo(drawn);
      expected.DrawSubImage(converted, at, PixelRGBA(0, 0, 0, 255), drawBlank);
      drawn.DrawSubImageRGB565(sub, at, drawBlank);
      ASSERT_EQ(cv::norm(drawn.get_CvMat_(), expected.get_CvMat_(), cv::NORM_INF), 0.0);
    }
  }
}

// Filling a view into a larger image fills just the view, row by row over
// the larger image's step, whatever the size of the pixel.
TEST(FillWith, FillsAViewAndNothingAroundIt) {
  auto check = [](auto outside, auto inside) {
    using Pixel = decltype(outside);
    cv::Mat_<Pixel> whole(7, 9);
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 9; ++c) {
        whole(r, c) = outside;
      }
    }
    Array2d<Pixel> view(whole(cv::Rect(2, 1, 5, 4)));
    view.FillWith(inside);
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 9; ++c) {
        const bool inView = r >= 1 && r < 5 && c >= 2 && c < 7;
        ASSERT_TRUE(whole(r, c) == (inView ? inside : outside)) << r << "," << c;
      }
    }
    Array2d<Pixel> empty;
    empty.FillWith(inside);
    EXPECT_TRUE(empty.IsEmpty());
  };
  check(uint8_t{3}, uint8_t{200});
  check(PixelRGB(1, 2, 3), PixelRGB(7, 8, 9));
  check(PixelRGB565(0x1234), PixelRGB565(0xBEEF));
  check(PixelRGBA(1, 2, 3, 4), PixelRGBA(0, 0, 0, 255));
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
