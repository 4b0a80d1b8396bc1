/*
 * Checks drawing by reading back single pixels, pixel counts or text extents from small images
 * with a known background. The first test fixes what GetCvColor gives for several image classes,
 * and the shape and text tests then expect the same values in memory, such as 254 for white in a
 * gray image and alpha 0 in an RGBA one. Drawing calls take x, y while pixels are read as row,
 * column, so the two numbers swap between a call and its check. The last test only measures text
 * against a width.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "coretech/common/colors/colorRGBA.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Vision {
namespace {

// The expected grays fit a weighted sum of the channels cut to a whole number, not rounded: with
// the usual weights green is 0.587 * 255 = 149.7 and gives 149. White and mid gray end one below
// their input for the same reason.
TEST(GetCvColor, PerClass) {
  struct Case {
    ColorRGBA color;
    int gray;
  };
  const Case grays[] = {
      {NamedColors::WHITE, 254}, {NamedColors::RED, 76},  {NamedColors::GREEN, 149},
      {NamedColors::BLUE, 29},   {ColorRGBA(uint8_t(128), uint8_t(128), uint8_t(128), uint8_t(255)), 127},
      {NamedColors::BLACK, 0},
  };
  const Image gray;
  for (const Case& c : grays) {
    SCOPED_TRACE(c.gray);
    EXPECT_EQ(gray.GetCvColor(c.color), cv::Scalar(c.gray, c.gray, c.gray, 0));
  }
  const ColorRGBA orange(uint8_t(255), uint8_t(127), uint8_t(10), uint8_t(200));
  // The alpha of 200 is dropped: the fourth scalar entry is 0 for RGB and RGBA alike.
  EXPECT_EQ(ImageRGB().GetCvColor(orange), cv::Scalar(255, 127, 10, 0));
  EXPECT_EQ(ImageRGBA().GetCvColor(orange), cv::Scalar(255, 127, 10, 0));
  // 255, 127, 10 packs to 0xFBE1: low byte first.
  EXPECT_EQ(ImageRGB565().GetCvColor(orange), cv::Scalar(0xE1, 0xFB, 0, 0));
}

TEST(Drawing, ShapesLandOnRoundedPixelsInEveryClass) {
  ImageRGB565 frame(96, 184);
  frame.FillWith(PixelRGB565(0));
  // 10.5 rounds to 10 and 11.5 to 12 (ties to even).
  frame.DrawFilledRect(Rectangle<float>(10.5f, 11.5f, 3.0f, 2.0f), NamedColors::RED);
  // From column 10 and row 12, a 3 by 2 rectangle covers columns 10 to 12 and rows 12 to 13. These
  // two checks are its opposite corners; the next three lie one pixel above, right of and below
  // it.
  EXPECT_EQ(frame(12, 10).GetValue(), 0xF800);
  EXPECT_EQ(frame(13, 12).GetValue(), 0xF800);
  EXPECT_EQ(frame(11, 10).GetValue(), 0);
  EXPECT_EQ(frame(12, 13).GetValue(), 0);
  EXPECT_EQ(frame(14, 10).GetValue(), 0);

  ImageRGBA rgba(20, 20);
  rgba.FillWith(PixelRGBA(1, 1, 1, 255));
  rgba.DrawLine(Point2f(0, 5), Point2f(19, 5), NamedColors::BLUE, 1);
  // Both end points belong to the line, and drawing overwrites the alpha of 255 with 0.
  EXPECT_EQ(rgba(5, 0), PixelRGBA(0, 0, 255, 0));
  EXPECT_EQ(rgba(5, 19), PixelRGBA(0, 0, 255, 0));
  EXPECT_EQ(rgba(4, 10), PixelRGBA(1, 1, 1, 255));

  rgba.DrawFilledCircle(Point2f(10, 14), NamedColors::GREEN, 2);
  EXPECT_EQ(rgba(14, 10), PixelRGBA(0, 255, 0, 0));
  // Radius 2 around column 10 still includes column 12, but not column 14 checked next.
  EXPECT_EQ(rgba(14, 12), PixelRGBA(0, 255, 0, 0));
  EXPECT_EQ(rgba(14, 14), PixelRGBA(1, 1, 1, 255));

  Image gray(10, 10, 0);
  gray.DrawFilledConvexPoly({{1, 1}, {8, 1}, {8, 8}, {1, 8}}, NamedColors::WHITE);
  EXPECT_EQ(gray(1, 1), 254);
  EXPECT_EQ(gray(8, 8), 254);
  EXPECT_EQ(gray(0, 0), 0);
  gray.DrawFilledConvexPoly({}, NamedColors::WHITE);  // nothing to fill

  Image outline(10, 10, 0);
  outline.DrawRect(Rectangle<float>(2, 2, 5, 5), NamedColors::WHITE, 1);
  EXPECT_EQ(outline(2, 2), 254);
  // Start 2 and size 5 put the last drawn row and column at 2 + 5 - 1 = 6.
  EXPECT_EQ(outline(6, 6), 254);
  EXPECT_EQ(outline(4, 4), 0);
  outline.DrawFilledRectInt(Rectangle<int>(0, 0, 2, 2), NamedColors::WHITE);
  EXPECT_EQ(outline(1, 1), 254);
  EXPECT_EQ(outline(2, 0), 0);
}

TEST(Drawing, TextWithDropShadowLeavesAlphaZeroAndCentres) {
  ImageRGBA image(40, 100);
  image.FillWith(PixelRGBA(100, 100, 100, 255));
  image.DrawText(Point2f(10, 30), "Hi", NamedColors::WHITE, 0.8f, true, 1, false);
  int white = 0, shadow = 0, otherChanged = 0;
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 100; ++c) {
      const PixelRGBA p = image(r, c);
      // Text pixels must be pure white or pure black; a smoothed edge would blend with the
      // background and count as otherChanged.
      if (p == PixelRGBA(255, 255, 255, 0)) ++white;
      else if (p == PixelRGBA(0, 0, 0, 0)) ++shadow;
      else if (p != PixelRGBA(100, 100, 100, 255)) ++otherChanged;
    }
  }
  EXPECT_GT(white, 0);
  EXPECT_GT(shadow, 0);
  EXPECT_EQ(otherChanged, 0);

  // Centred text covers both sides of the position evenly.
  const Point2f size = ImageRGBA::GetTextSize("WWWW", 0.5f, 1);
  ASSERT_GT(size.x, 10.0f);
  ASSERT_GT(size.y, 3.0f);
  Image centred(30, 200, 0);
  centred.DrawText(Point2f(100, 20), "WWWW", NamedColors::WHITE, 0.5f, false, 1, true);
  int leftmost = 200, rightmost = -1;
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 200; ++c)
      if (centred(r, c) != 0) {
        leftmost = std::min(leftmost, c);
        rightmost = std::max(rightmost, c);
      }
  EXPECT_NEAR((leftmost + rightmost) / 2.0, 100.0, 3.0);

  // The centred line drawn twice covers one more row at the bottom.
  Image once(30, 200, 0), twice(30, 200, 0);
  once.DrawCenteredText("WWWW", 50, 0.5f, 1, NamedColors::WHITE, 20, false);
  twice.DrawCenteredText("WWWW", 50, 0.5f, 1, NamedColors::WHITE, 20, true);
  EXPECT_GT(cv::countNonZero(twice.get_CvMat_()), cv::countNonZero(once.get_CvMat_()));
}

TEST(Drawing, TextScaleForWidth) {
  // Values no result should have, so that the zero size below proves the call wrote it.
  Point2i size(99, 99);
  float scale = 0;
  // Not even the smallest scale fits.
  Image::FindTextScaleForWidth("A long support text", 50, 5, 2, size, scale);
  EXPECT_NEAR(scale, 0.05f, 1e-6f);
  EXPECT_EQ(size, Point2i(0, 0));

  // A width that fits every scale stops below 3.0 with the last measured size.
  Image::FindTextScaleForWidth("a", 50, 1, 100000, size, scale);
  EXPECT_GE(scale, 3.0f);
  // Leaves room for one step of 0.05 past 3.0, as repeated float additions need not hit 3.0
  // exactly.
  EXPECT_LT(scale, 3.06f);
  EXPECT_GT(size.x, 0);

  // The answer fits and the next step would not.
  const int maxWidth = 150;
  Image::FindTextScaleForWidth("Support text", 50, 1, maxWidth, size, scale);
  int baseline = 0;
  EXPECT_LE(cv::getTextSize("Support text", 50, scale, 1, &baseline).width, maxWidth);
  EXPECT_GT(cv::getTextSize("Support text", 50, scale + 0.05f, 1, &baseline).width, maxWidth);
  // The size must belong to the returned scale, not to the larger one that was tried and did not
  // fit.
  EXPECT_EQ(size.x, cv::getTextSize("Support text", 50, scale, 1, &baseline).width);
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
