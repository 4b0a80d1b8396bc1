/*
 * Measures how well the two palette builders represent an image, by learning a palette from pixels
 * and then finding how far each colour lies from the entry that would stand for it. Flat colours
 * are held to a tight bound per colour, gradients to an average over the frame. For the k-d tree
 * the lookup itself is tested too, since it has to keep clear of the transparent index. Inputs of
 * one pixel or none are covered for both.
 */
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "animProcess/animation/capture/kdTreePalette.h"
#include "animProcess/animation/capture/neuQuant.h"
#include "animProcess/animation/capture/test/gifReadBack.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

using Vision::PixelRGB;
using Vision::PixelRGBA;

std::vector<PixelRGBA> Pixels(const Vision::ImageRGBA& image) {
  std::vector<PixelRGBA> pixels;
  for (int y = 0; y < image.GetNumRows(); ++y) {
    pixels.insert(pixels.end(), image.GetRow(y), image.GetRow(y) + image.GetNumCols());
  }
  return pixels;
}

// Sums the three channel differences, so the result runs from 0 to 765; alpha does not count.
int Difference(const PixelRGB& a, const PixelRGBA& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Searches the whole palette, so it shows the best the palette could do, whatever lookup a writer
// uses. An empty palette gives 1 << 30.
int NearestDifference(const std::vector<PixelRGB>& palette, const PixelRGBA& p) {
  int best = 1 << 30;
  for (const PixelRGB& e : palette) best = std::min(best, Difference(e, p));
  return best;
}

// Eight flat colours in blocks, the kind of image a face frame often is.
std::vector<PixelRGBA> EightColours() {
  const PixelRGBA colours[8] = {{0, 0, 0, 255},     {255, 255, 255, 255}, {200, 30, 30, 255}, {30, 200, 30, 255},
                                {30, 30, 200, 255}, {0, 160, 220, 255},   {250, 220, 0, 255}, {90, 90, 90, 255}};
  std::vector<PixelRGBA> pixels;
  // i / 184 is the row, and every 12 rows change the colour, so 96 rows hold each colour once.
  // Block b starts at pixel b * 184 * 12, where the tests pick up its colour.
  for (int i = 0; i < 184 * 96; ++i) pixels.push_back(colours[(i / 184 / 12) % 8]);
  return pixels;
}

TEST(NeuQuantPalette, LearnsEveryFlatColourAndFollowsGradients) {
  const std::vector<PixelRGBA> flat = EightColours();
  const std::vector<PixelRGB> palette = LearnNeuQuantPalette(flat.data(), flat.size(), 255);
  ASSERT_EQ(palette.size(), 255u);
  for (int block = 0; block < 8; ++block) {
    const PixelRGBA& colour = flat[static_cast<size_t>(block) * 184 * 12];
    EXPECT_LE(NearestDifference(palette, colour), 6) << "block " << block;
  }

  const std::vector<PixelRGBA> gradient = Pixels(Testing::MakeTestFrame(0));
  const std::vector<PixelRGB> learned = LearnNeuQuantPalette(gradient.data(), gradient.size(), 255);
  double sum = 0;
  for (const PixelRGBA& p : gradient) sum += NearestDifference(learned, p);
  EXPECT_LT(sum / gradient.size(), 12.0);
}

TEST(NeuQuantPalette, SmallNetworksAndNoPixelsStillGiveAPalette) {
  // A null pointer is allowed with a count of 0, and the palette still has the size asked for.
  EXPECT_EQ(LearnNeuQuantPalette(nullptr, 0, 16).size(), 16u);
  const PixelRGBA one(10, 20, 30, 255);
  const std::vector<PixelRGB> two = LearnNeuQuantPalette(&one, 1, 2);
  ASSERT_EQ(two.size(), 2u);
}

TEST(KdTreePalette, FlatColoursMapToThemselvesAndEntryZeroStaysFree) {
  std::vector<PixelRGBA> pixels = EightColours();
  // Expected colours come from this copy, so the checks hold even if Build reorders or changes the
  // buffer it is given.
  const std::vector<PixelRGBA> original = pixels;
  KdTreePalette palette;
  palette.Build(pixels.data(), pixels.size());
  EXPECT_EQ(palette.Entries()[0], PixelRGB(0, 0, 0));
  for (int block = 0; block < 8; ++block) {
    const PixelRGBA& colour = original[static_cast<size_t>(block) * 184 * 12];
    const uint8_t index = palette.FindNearest(colour.r, colour.g, colour.b);
    // Black is one of the eight colours and equals entry 0, yet its lookup must not give the
    // transparent index, or black pixels would not be drawn.
    EXPECT_NE(index, KdTreePalette::kTransparentIndex);
    EXPECT_LE(Difference(palette.Entries()[index], colour), 3) << "block " << block;
  }
}

TEST(KdTreePalette, GradientsMapCloselyAndOnePixelOrNoneIsFine) {
  std::vector<PixelRGBA> pixels = Pixels(Testing::MakeTestFrame(3));
  const std::vector<PixelRGBA> original = pixels;
  KdTreePalette palette;
  palette.Build(pixels.data(), pixels.size());
  double sum = 0;
  for (const PixelRGBA& p : original) sum += Difference(palette.Entries()[palette.FindNearest(p.r, p.g, p.b)], p);
  EXPECT_LT(sum / original.size(), 12.0);

  PixelRGBA one(1, 2, 3, 255);
  // The same object is built again, so nothing of the gradient palette may remain in the answer.
  palette.Build(&one, 1);
  EXPECT_EQ(palette.Entries()[palette.FindNearest(1, 2, 3)], PixelRGB(1, 2, 3));
  // Even after a build from no pixels, a lookup has to return an index that can be drawn.
  palette.Build(nullptr, 0);
  EXPECT_NE(palette.FindNearest(9, 9, 9), KdTreePalette::kTransparentIndex);
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
