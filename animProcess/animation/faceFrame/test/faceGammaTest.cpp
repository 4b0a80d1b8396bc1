/*
 * Checks the gamma mapping from single levels through whole tables to pixels of a frame. Most
 * tests build their own FaceGamma, choose a type with Update and then map a frame or read the
 * tables; the last one looks at the console's choice and the process-wide object instead. Frames
 * are compared by their largest pixel difference, where zero means equal.
 */
#include <gtest/gtest.h>

#include "animProcess/animation/faceFrame/faceGamma.h"

using namespace Drel::Zorvel::Anim;
using Drel::Vision::ImageRGB565;
using Drel::Vision::PixelRGB565;

namespace {

ImageRGB565 GreyFrame(uint8_t level) {
  ImageRGB565 frame(96, 184);
  frame.FillWith(PixelRGB565(level, level, level));
  return frame;
}

}  // namespace

TEST(FaceGamma, FormulaEndsAndMidGrey) {
  struct Case {
    FaceGammaType type;
    float gamma;
    int level;
    uint8_t expected;
  };
  // The middle values follow from the power curve: 255 * (128/255)^(1/2) is 180.7, so 181, and 255
  // * (128/255)^2 is 64.3, so 64. A gamma of 1 leaves 77 as it is.
  const Case cases[] = {
      {FaceGammaType::FromLinear, 1.f, 0, 0},     {FaceGammaType::FromLinear, 1.f, 255, 255},
      {FaceGammaType::ToLinear, 1.f, 0, 0},       {FaceGammaType::ToLinear, 1.f, 255, 255},
      {FaceGammaType::AddGamma, 2.f, 128, 181},   {FaceGammaType::RemoveGamma, 2.f, 128, 64},
      {FaceGammaType::FromLinear, 1.f, 1, 13},    {FaceGammaType::AddGamma, 1.f, 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    SCOPED_TRACE(c.level);
    EXPECT_EQ(FaceGamma::Level(c.type, c.gamma, c.level), c.expected);
  }
}

TEST(FaceGamma, NoneLeavesTheFrameAlone) {
  FaceGamma gamma;
  gamma.Update(FaceGammaType::None, 1.f);
  ImageRGB565 frame = GreyFrame(100);
  frame(3, 4) = PixelRGB565(0x1234);
  // CopyTo gives the copy its own pixels; plain assignment would share them, and the comparison
  // below could then never fail.
  const ImageRGB565 before = [&] {
    ImageRGB565 copy;
    frame.CopyTo(copy);
    return copy;
  }();
  gamma.Apply(frame);
  EXPECT_EQ(cv::norm(frame.get_CvMat_(), before.get_CvMat_(), cv::NORM_INF), 0.0);
}

// Mapping into another frame gives what copying and mapping in place gives,
// time stamp and id included, and leaves the source as it was.
TEST(FaceGamma, MappingIntoAnotherFrameIsCopyingThenMapping) {
  ImageRGB565 source(96, 184);
  // Steps of 683 a row spread the pixels over the 16-bit range, row 95 starting at 64885, so many
  // table entries take part.
  for (int r = 0; r < 96; ++r)
    for (int c = 0; c < 184; ++c) source(r, c) = PixelRGB565(static_cast<uint16_t>(r * 683 + c * 7));
  source.SetTimestamp(1234);
  source.SetImageId(56);
  ImageRGB565 original;
  source.CopyTo(original);
  // None is included because ApplyInto must still copy the frame when there is nothing to map.
  for (const FaceGammaType type : {FaceGammaType::None, FaceGammaType::AddGamma, FaceGammaType::FromLinear}) {
    SCOPED_TRACE(static_cast<int>(type));
    FaceGamma gamma;
    gamma.Update(type, 2.2f);
    ImageRGB565 expected;
    source.CopyTo(expected);
    gamma.Apply(expected);
    ImageRGB565 mapped(3, 3);  // another size, reallocated
    gamma.ApplyInto(source, mapped);
    EXPECT_EQ(cv::norm(mapped.get_CvMat_(), expected.get_CvMat_(), cv::NORM_INF), 0.0);
    EXPECT_EQ(mapped.GetTimestamp(), 1234u);
    EXPECT_EQ(mapped.GetImageId(), 56u);
    EXPECT_EQ(cv::norm(source.get_CvMat_(), original.get_CvMat_(), cv::NORM_INF), 0.0);
  }
}

TEST(FaceGamma, AddGammaTwoLiftsMidGreyPixels) {
  FaceGamma gamma;
  gamma.Update(FaceGammaType::AddGamma, 2.f);
  EXPECT_EQ(gamma.GetTables().red[128], 181);
  EXPECT_EQ(gamma.GetTables().green[128], 181);
  EXPECT_EQ(gamma.GetTables().blue[128], 181);
  ImageRGB565 frame = GreyFrame(128);  // r5 16, g6 32, b5 16: each channel's level 128
  gamma.Apply(frame);
  // Both sides are packed to 5, 6 and 5 bits, so this is coarser than the table checks above.
  EXPECT_EQ(frame(50, 90), PixelRGB565(181, 181, 181));
}

TEST(FaceGamma, RebuildsOnlyOnChangeAndKeepsTheCustomTables) {
  FaceGamma gamma;
  GammaTables custom;
  for (int i = 0; i < 256; ++i) {
    custom.red[i] = 255 - i;
    custom.green[i] = 7;
    custom.blue[i] = i / 2;
  }
  gamma.SetCustomTables(custom);
  EXPECT_EQ(gamma.GetTables().red[0], 0) << "custom tables are shown only once selected";

  gamma.Update(FaceGammaType::Custom, 1.f);
  EXPECT_EQ(gamma.GetTables().red[0], 255);
  EXPECT_EQ(gamma.GetTables().green[200], 7);

  gamma.Update(FaceGammaType::AddGamma, 2.f);
  EXPECT_EQ(gamma.GetTables().green[128], 181);
  // Same type, other gamma: the tables must be built again. 255 * (128/255)^(1/3) is 202.7, so
  // 203.
  gamma.Update(FaceGammaType::AddGamma, 3.f);
  EXPECT_EQ(gamma.GetTables().green[128], 203);

  // Coming back to Custom shows the loaded table again, not the last formula.
  gamma.Update(FaceGammaType::Custom, 3.f);
  EXPECT_EQ(gamma.GetTables().red[0], 255);
  EXPECT_EQ(gamma.GetTables().blue[255], 127);

  ImageRGB565 frame = GreyFrame(0);
  gamma.Apply(frame);
  // Level 0 through the custom tables: 255 - 0 in red, 7 in green, 0 / 2 in blue.
  EXPECT_EQ(frame(0, 0), PixelRGB565(255, 7, 0));
}

// Tables loaded while Custom is shown map the very next frame, each channel
// through its own table.
TEST(FaceGamma, TablesLoadedWhileCustomIsShownMapTheNextFrame) {
  FaceGamma gamma;
  // Custom is selected before the tables arrive and no Update follows, so SetCustomTables itself
  // has to bring them into use.
  gamma.Update(FaceGammaType::Custom, 1.f);
  GammaTables custom;
  for (int i = 0; i < 256; ++i) {
    custom.red[i] = static_cast<uint8_t>(i / 2);
    custom.green[i] = static_cast<uint8_t>(255 - i);
    custom.blue[i] = 200;
  }
  gamma.SetCustomTables(custom);
  ImageRGB565 frame = GreyFrame(128);
  frame(1, 1) = PixelRGB565(0);
  gamma.Apply(frame);
  // Level 128 gives 128 / 2, 255 - 128 and the constant 200; three different results reveal a
  // swapped channel.
  EXPECT_EQ(frame(50, 90), PixelRGB565(64, 127, 200));
  EXPECT_EQ(frame(1, 1), PixelRGB565(0, 255, 200));
}

TEST(FaceGamma, ConsoleChoiceStartsAtNoneAndOne) {
  // Holds only while no earlier test in the same process leaves another choice behind; the tests
  // above use local objects and don't touch the console.
  EXPECT_EQ(GetConsoleGammaType(), FaceGammaType::None);
  EXPECT_EQ(GetConsoleGamma(), 1.0f);
  EXPECT_EQ(ProcessFaceGamma().GetBuiltType(), FaceGammaType::None);
}
