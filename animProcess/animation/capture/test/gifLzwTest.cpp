#include "animProcess/animation/capture/gifLzw.h"

#include <gif_lib.h>

#include <random>

#include <gtest/gtest.h>

#include "animProcess/animation/capture/gifFile.h"
#include "animProcess/animation/capture/test/gifReadBack.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

TEST(GifLzw, OneIndexIsClearIndexEndInNineBitCodes) {
  const uint8_t index = 0;
  // 256, 0 and 257 in 9-bit codes, least significant bit first.
  EXPECT_EQ(GifLzwEncode(&index, 1, 8), (std::vector<uint8_t>{0x00, 0x01, 0x04, 0x04}));
}

// Each image goes through our coder into a file and back out through
// giflib's decoder, which must see exactly the indices put in.
struct LzwCase {
  const char* name;
  int paletteSize;
  int width;
  int height;
  enum Pattern { Random, Constant, Stripes } pattern;
};

void PrintTo(const LzwCase& c, std::ostream* out) { *out << c.name; }

class GifLzwRoundTrip : public ::testing::TestWithParam<LzwCase> {};

TEST_P(GifLzwRoundTrip, GiflibDecodesTheSameIndices) {
  const LzwCase& c = GetParam();
  Drel::Testing::ScopedSysRoot root;
  const std::string path = root.Root() + "/lzw.gif";

  std::vector<uint8_t> indices(static_cast<size_t>(c.width) * c.height);
  std::mt19937 random(7);
  for (size_t i = 0; i < indices.size(); ++i) {
    switch (c.pattern) {
      case LzwCase::Random: indices[i] = static_cast<uint8_t>(random() % c.paletteSize); break;
      case LzwCase::Constant: indices[i] = static_cast<uint8_t>(c.paletteSize - 1); break;
      case LzwCase::Stripes: indices[i] = static_cast<uint8_t>((i / 3) % c.paletteSize); break;
    }
  }
  int codeSize = 2;
  while ((1 << codeSize) < c.paletteSize) ++codeSize;

  GifFile file;
  ASSERT_TRUE(file.Create(path));
  ASSERT_TRUE(file.PutScreen(c.width, c.height, std::vector<Vision::PixelRGB>(c.paletteSize)));
  ASSERT_TRUE(file.PutCodedImage(c.width, c.height, GifLzwEncode(indices.data(), indices.size(), codeSize)));
  ASSERT_TRUE(file.Close());

  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  ASSERT_EQ(gif->ImageCount, 1);
  const SavedImage& image = gif->SavedImages[0];
  const std::vector<uint8_t> decoded(image.RasterBits, image.RasterBits + indices.size());
  DGifCloseFile(gif, &error);
  EXPECT_EQ(decoded, indices);
}

INSTANTIATE_TEST_SUITE_P(
    Images, GifLzwRoundTrip,
    ::testing::Values(
        // Noise fills the 12-bit dictionary several times over.
        LzwCase{"noise256", 256, 184, 96, LzwCase::Random},
        LzwCase{"noise4", 4, 184, 96, LzwCase::Random},
        // One colour makes ever longer strings, each code used right after it is made.
        LzwCase{"constant", 256, 184, 96, LzwCase::Constant},
        LzwCase{"stripes", 256, 184, 96, LzwCase::Stripes},
        LzwCase{"onePixel", 256, 1, 1, LzwCase::Constant}),
    [](const ::testing::TestParamInfo<LzwCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
