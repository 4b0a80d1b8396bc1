/*
 * Checks ColorRGBA's byte layout, packing and float conversion, then the lookup of colours by
 * name. Channels() compares a colour with four expected numbers, and a CaptureLogger counts the
 * warnings, since clipping and fallback are otherwise visible only in the resulting values.
 */
#include <gtest/gtest.h>

#include <limits>

#include "coretech/common/colors/colorRGBA.h"
#include "drel/testing/captureLogger.h"

using Drel::ColorRGBA;
namespace NamedColors = Drel::NamedColors;

namespace {
::testing::AssertionResult Channels(const ColorRGBA& c, int r, int g, int b, int a) {
  if (c.r() == r && c.g() == g && c.b() == b && c.alpha() == a) return ::testing::AssertionSuccess();
  // The casts make the channels print as numbers; a uint8_t would be streamed as a character.
  return ::testing::AssertionFailure() << "got (" << int(c.r()) << ", " << int(c.g()) << ", " << int(c.b()) << ", "
                                       << int(c.alpha()) << ")";
}
}  // namespace

TEST(ColorRGBA, DefaultBytesAndPacking) {
  EXPECT_TRUE(Channels(ColorRGBA(), 255, 204, 0, 255));
  const ColorRGBA c(uint8_t(0x12), uint8_t(0x34), uint8_t(0x56), uint8_t(0x78));
  EXPECT_EQ(c.AsRGBA(), 0x12345678u);
  EXPECT_EQ(ColorRGBA::FromRGBA(0x12345678u), c);
  static_assert(sizeof(ColorRGBA) == 4, "four bytes, r first");
  // Reads the raw bytes because AsRGBA() works by shifts and would give the same value for any
  // member order.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&c)[0], 0x12);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&c)[3], 0x78);
}

TEST(ColorRGBA, FloatChannelsAreClippedWithWarnings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // channelWarnings counts the out-of-range inputs. In the row -5, 7, 0.25, 2 three channels are
  // clipped and 0.25 x 255 = 63.75 is cut to 63, giving three channel warnings but a single one
  // from the constructor.
  struct Case {
    float r, g, b, a;
    int er, eg, eb, ea;
    size_t channelWarnings;
  } cases[] = {
      {1.5f, 0, 0, 1, 255, 0, 0, 255, 1},
      {-0.2f, 0.5f, 1, 1, 0, 127, 255, 255, 1},
      {1, 1, 1, 1, 255, 255, 255, 255, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {-5, 7, 0.25f, 2, 0, 255, 63, 255, 3},
      {nan, 0, 0, 1, 0, 0, 0, 255, 1},  // NaN is out of range, taken as 0
  };
  for (const Case& c : cases) {
    Drel::Testing::CaptureLogger logs;
    EXPECT_TRUE(Channels(ColorRGBA(c.r, c.g, c.b, c.a), c.er, c.eg, c.eb, c.ea)) << c.r << "," << c.g;
    EXPECT_EQ(logs.Count("ColorRGBA.GetU8.OutOfRangeValue", Drel::Util::LogLevel::Warning), c.channelWarnings);
    EXPECT_EQ(logs.Count("ColorRGBA.OutOfRangeValues", Drel::Util::LogLevel::Warning), c.channelWarnings ? 1u : 0u);
    if (c.channelWarnings) {
      EXPECT_TRUE(logs.HasText("ColorRGBA.OutOfRangeValues",
                               "Float RGBA values should be on the interval [0,1]. Will clip."));
    }
  }
}

TEST(NamedColors, LookUpIsCaseSensitiveAndFallsBackToDefault) {
  struct Case {
    const char* name;
    int r, g, b;
  } known[] = {
      {"RED", 255, 0, 0},       {"GREEN", 0, 255, 0},     {"BLUE", 0, 0, 255},      {"YELLOW", 255, 255, 0},
      {"CYAN", 0, 255, 255},    {"ORANGE", 255, 127, 0},  {"MAGENTA", 255, 0, 255}, {"WHITE", 255, 255, 255},
      {"BLACK", 0, 0, 0},       {"DEFAULT", 255, 204, 0}, {"DARKGRAY", 76, 76, 76}, {"DARKGREEN", 0, 127, 0},
      {"OFFWHITE", 204, 204, 204},
  };
  Drel::Testing::CaptureLogger logs;
  for (const Case& c : known) {
    EXPECT_TRUE(Channels(NamedColors::GetByString(c.name), c.r, c.g, c.b, 255)) << c.name;
  }
  // Needed for the DEFAULT entry, whose colour equals the fallback: only the absence of a warning
  // proves that the name was found.
  EXPECT_EQ(logs.Count("NamedColors.GetByString"), 0u);

  for (const char* unknown : {"red", "Purple", ""}) {
    // Drops the previous name's warning, so each check sees only its own lookup.
    logs.Clear();
    EXPECT_TRUE(Channels(NamedColors::GetByString(unknown), 255, 204, 0, 255)) << unknown;
    EXPECT_TRUE(logs.HasText("NamedColors.GetByString",
                             std::string("Unknown color name '") + unknown + "', returning default"));
  }
}
