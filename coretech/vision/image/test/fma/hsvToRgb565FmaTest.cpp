// The robot's processor fuses multiply and add; this one only does when told
// to. The face colours must come out the same on both, so the colouring of
// every hue, saturation and value compiled with fused multiply-add is
// compared with the product's own conversion.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "coretech/vision/image/image.h"

namespace Drel {
namespace Vision {
// hsvToRgb565Variant.cpp, under the project's rule and with contraction allowed.
void HsvToRgb565FmaProjectRule(uint8_t hue, uint16_t* out);
void HsvToRgb565FmaContracted(uint8_t hue, uint16_t* out);
}  // namespace Vision
}  // namespace Drel

namespace {

using Drel::Vision::ImageRGB;
using Drel::Vision::ImageRGB565;

// The product's conversion of one hue: rows are saturations, columns values.
std::vector<uint16_t> ProductColours(uint8_t hue) {
  ImageRGB hsv(256, 256);
  for (int saturation = 0; saturation < 256; ++saturation) {
    Drel::Vision::PixelRGB* row = hsv.GetRow(saturation);
    for (int value = 0; value < 256; ++value) {
      row[value] = Drel::Vision::PixelRGB(hue, static_cast<uint8_t>(saturation), static_cast<uint8_t>(value));
    }
  }
  ImageRGB565 rgb;
  hsv.ConvertHSVToRGB565(rgb);
  std::vector<uint16_t> colours(256 * 256);
  for (int saturation = 0; saturation < 256; ++saturation) {
    const Drel::Vision::PixelRGB565* row = rgb.GetRow(saturation);
    for (int value = 0; value < 256; ++value) colours[saturation * 256 + value] = row[value].GetValue();
  }
  return colours;
}

TEST(HsvToRgb565FmaTest, FusedMultiplyAddGivesTheSameColourForEveryInput) {
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "this processor has no fused multiply-add";
  std::vector<uint16_t> underRule(256 * 256), contracted(256 * 256);
  size_t differentUnderRule = 0, differentContracted = 0;
  for (int hue = 0; hue < 256; ++hue) {
    const std::vector<uint16_t> product = ProductColours(static_cast<uint8_t>(hue));
    Drel::Vision::HsvToRgb565FmaProjectRule(static_cast<uint8_t>(hue), underRule.data());
    Drel::Vision::HsvToRgb565FmaContracted(static_cast<uint8_t>(hue), contracted.data());
    for (size_t i = 0; i < product.size(); ++i) {
      if (underRule[i] != product[i] && differentUnderRule++ < 5) {
        ADD_FAILURE() << "hue " << hue << " saturation " << i / 256 << " value " << i % 256 << ": fused 0x"
                      << std::hex << underRule[i] << ", product 0x" << product[i];
      }
      differentContracted += contracted[i] != product[i];
    }
  }
  EXPECT_EQ(0u, differentUnderRule);
  // Shows that the comparison sees the difference fusing makes when the
  // compiler may contract.
  EXPECT_GT(differentContracted, 0u);
}

}  // namespace
