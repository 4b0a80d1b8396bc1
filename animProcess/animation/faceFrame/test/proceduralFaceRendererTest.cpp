/*
 * Renders faces in several display modes and reads the pixels back: a solid white frame, three
 * colour ramps, the drawer's own output, and faces altered through console variables. The display
 * mode, the reset request, the hue and the console variables belong to the process, not to one
 * renderer, so a value set in one test outlives the renderer that used it. The fixture puts the
 * mode and the noise count back after a test, while the helpers build a visible face and compare
 * or count pixels.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "animProcess/animation/faceFrame/proceduralFaceRenderer.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/random/randomGenerator.h"

using namespace Drel::Zorvel;
using namespace Drel::Zorvel::Anim;
using Drel::Util::RandomGenerator;
using Drel::Vision::ImageRGB565;
using Drel::Vision::PixelRGB565;
using P = ProceduralEyeParameter;

namespace {

// The sizes are compared first because cv::norm needs matrices of equal size; the && stops before
// it when they differ. NORM_INF is the largest absolute difference, so 0.0 means that no element
// differs at all.
bool SameFrame(const ImageRGB565& a, const ImageRGB565& b) {
  return a.GetNumRows() == b.GetNumRows() && a.GetNumCols() == b.GetNumCols() &&
         cv::norm(a.get_CvMat_(), b.get_CvMat_(), cv::NORM_INF) == 0.0;
}

// Open eyes of full lightness: a face that draws something.
ProceduralFace VisibleFace() {
  // One value per eye parameter, indexed by the enum; whatever is not set below stays 0. The same
  // vector is passed for both eyes, which makes the face symmetric.
  std::vector<float> eye(25, 0.f);
  eye[static_cast<int>(P::EyeScaleX)] = 1.f;
  eye[static_cast<int>(P::EyeScaleY)] = 1.f;
  eye[static_cast<int>(P::Lightness)] = 1.f;
  eye[static_cast<int>(P::Saturation)] = 1.f;
  for (P corner : {P::UpperInnerRadiusX, P::UpperInnerRadiusY, P::UpperOuterRadiusX, P::UpperOuterRadiusY,
                   P::LowerInnerRadiusX, P::LowerInnerRadiusY, P::LowerOuterRadiusX, P::LowerOuterRadiusY}) {
    eye[static_cast<int>(corner)] = 0.5f;
  }
  ProceduralFace face;
  face.SetFromValues(eye, eye, 0.f, 0.f, 0.f, 1.f, 1.f);
  return face;
}

int CountNonBlack(const ImageRGB565& frame) {
  int count = 0;
  for (int r = 0; r < frame.GetNumRows(); ++r) {
    for (int c = 0; c < frame.GetNumCols(); ++c) {
      // The comparison binds tighter than +=, so a lit pixel adds 1 and a black one adds 0.
      count += frame(r, c).GetValue() != 0;
    }
  }
  return count;
}

// Keeps the process-wide settings from leaking between tests. The noise count is saved and
// restored, whereas the mode is simply set to Normal, which a test that sets no mode itself relies
// on.
class ProceduralFaceRendererTest : public ::testing::Test {
 protected:
  void SetUp() override { _noise = kProcFace_NoiseNumFrames; }
  void TearDown() override {
    ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::Normal);
    kProcFace_NoiseNumFrames = _noise;
  }
  int _noise = 0;
};

}  // namespace

// A default face goes in, yet all 96 * 184 pixels must have every RGB565 bit set. ASSERT stops at
// the first wrong pixel instead of reporting up to 17664 of them.
TEST_F(ProceduralFaceRendererTest, FullWhiteIsAllWhite) {
  ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::FullWhite);
  ProceduralFaceRenderer renderer;
  RandomGenerator rng(3);
  ImageRGB565 frame;
  renderer.Render(ProceduralFace(), rng, frame);
  ASSERT_EQ(frame.GetNumRows(), 96);
  ASSERT_EQ(frame.GetNumCols(), 184);
  for (int r = 0; r < 96; ++r) {
    for (int c = 0; c < 184; ++c) {
      ASSERT_EQ(frame(r, c).GetValue(), 0xFFFF) << r << "," << c;
    }
  }
}

TEST_F(ProceduralFaceRendererTest, TestPatternHasThreeRamps) {
  ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::Test);
  ProceduralFaceRenderer renderer;
  RandomGenerator rng(3);
  ImageRGB565 frame;
  renderer.Render(ProceduralFace(), rng, frame);
  struct Band {
    int firstRow, lastRow;
    uint16_t full;  // the channel's mask
  };
  // Three bands of 32 rows fill the 96 rows. The masks are the RGB565 fields: the top five bits
  // red, the middle six green, the low five blue.
  const Band bands[] = {{0, 31, 0xF800}, {32, 63, 0x07E0}, {64, 95, 0x001F}};
  for (const Band& band : bands) {
    SCOPED_TRACE(band.firstRow);
    for (int r = band.firstRow; r <= band.lastRow; ++r) {
      EXPECT_EQ(frame(r, 0).GetValue(), 0);
      uint16_t previous = 0;
      for (int c = 0; c < 184; ++c) {
        const uint16_t value = frame(r, c).GetValue();
        ASSERT_EQ(value & ~band.full, 0) << "other channels stay dark at column " << c;
        // Not strictly greater: 184 columns share 32 or 64 channel levels, so neighbours often
        // repeat. Comparing raw pixel values works because the check above has shown that a single
        // channel is in use.
        ASSERT_GE(value, previous) << "the ramp rises at column " << c;
        previous = value;
      }
    }
  }
  // Column 183 is level round(183 / 184 * 255) = 254, column 92 level 128.
  EXPECT_EQ(frame(0, 183).GetValue(), (254 & 0xF8) << 8);
  // 254 & 0xFC is 252, and 252 << 3 is 0x07E0, the whole green mask. Red and blue likewise reach
  // their full masks at the last column, although the level is 254 and not 255.
  EXPECT_EQ(frame(40, 183).GetValue(), (254 & 0xFC) << 3);
  EXPECT_EQ(frame(95, 183).GetValue(), 254 >> 3);
  EXPECT_EQ(frame(10, 92).GetValue(), (128 & 0xF8) << 8);
}

TEST_F(ProceduralFaceRendererTest, NormalIsTheDrawerAndAnUnchangedFaceStaysShown) {
  kProcFace_NoiseNumFrames = 0;  // without noise an unchanged face is not redrawn
  ProceduralFaceRenderer renderer;
  ProceduralFaceDrawer drawer;
  // Equal seeds give the drawer and the renderer the same random sequence, so a difference between
  // the frames cannot come from the random numbers.
  RandomGenerator rngA(5), rngB(5);
  const ProceduralFace face = VisibleFace();
  ImageRGB565 expected, frame;
  ASSERT_TRUE(drawer.DrawFace(face, rngA, expected));
  renderer.Render(face, rngB, frame);
  EXPECT_TRUE(SameFrame(frame, expected));
  // Guards against a hollow match: two black frames would be equal as well.
  EXPECT_GT(CountNonBlack(frame), 500);

  // The drawer blanks its output for the same face; the renderer shows the last one.
  ASSERT_FALSE(drawer.DrawFace(face, rngA, expected));
  // A fresh image, so the matching pixels must have been written by this second Render and cannot
  // be left over from the first.
  ImageRGB565 again;
  renderer.Render(face, rngB, again);
  EXPECT_TRUE(SameFrame(again, frame));
}

// Follows one reset through its life. RequestReset merely leaves a request, which a later Render
// outside Test mode carries out; ApplyOverrides then replaces the parameters whose console value
// differs from the baseline taken at that reset. The steps build on each other, so their order
// matters.
TEST_F(ProceduralFaceRendererTest, ResetMakesTheBaselineAndOverridesApplyPerMode) {
  Drel::Util::ConsoleSystem& console = Drel::Util::ConsoleSystem::Instance();
  ProceduralFaceRenderer::RegisterOverrideFaceWithConsole();
  ProceduralFaceRenderer::RegisterOverrideFaceWithConsole();  // once a process
  ASSERT_NE(console.FindVariable("Left_UpperLidY"), nullptr);

  ProceduralFace face;
  face.SetParameter(WhichEye::Left, P::UpperLidY, 0.1f);
  face.SetParameter(WhichEye::Right, P::UpperLidY, 0.1f);
  ProceduralFaceRenderer renderer;
  RandomGenerator rng(1);
  ImageRGB565 frame;
  // Moved away from the 0.45 expected after the reset, so that the check on the hue can tell
  // whether the reset took place.
  ProceduralFace::SetHue(0.8f);
  ProceduralFaceRenderer::RequestReset();
  ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::Test);
  renderer.Render(face, rng, frame);
  EXPECT_TRUE(ProceduralFaceRenderer::IsResetRequested()) << "Test mode does not take the reset";
  ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::Normal);
  renderer.Render(face, rng, frame);
  EXPECT_FALSE(ProceduralFaceRenderer::IsResetRequested());
  EXPECT_FLOAT_EQ(ProceduralFace::GetHue(), 0.45f);
  // The hue image holds the hue as a byte, cut down rather than rounded: 0.45 * 255 = 114.75 gives
  // 114.
  EXPECT_EQ(ProceduralFace::GetHueImage()(0, 0), 114);

  // Nothing differs from the baseline yet: the face is drawn as it is.
  ProceduralFace drawn = ProceduralFaceRenderer::ApplyOverrides(face, FaceDisplayMode::OverrideIndividually);
  EXPECT_FLOAT_EQ(drawn.GetParameter(WhichEye::Left, P::UpperLidY), 0.1f);

  ASSERT_TRUE(console.FindVariable("Left_UpperLidY")->ParseText("0.6"));
  ASSERT_TRUE(console.FindVariable("kProcFace_ScaleX")->ParseText("2"));
  drawn = ProceduralFaceRenderer::ApplyOverrides(face, FaceDisplayMode::OverrideIndividually);
  EXPECT_FLOAT_EQ(drawn.GetParameter(WhichEye::Left, P::UpperLidY), 0.6f);
  // The right eye's own variable was not touched, so it keeps the face's 0.1 while the left eye
  // takes 0.6.
  EXPECT_FLOAT_EQ(drawn.GetParameter(WhichEye::Right, P::UpperLidY), 0.1f);
  EXPECT_FLOAT_EQ(drawn.GetFaceScaleX(), 2.f);
  EXPECT_FLOAT_EQ(drawn.GetFaceScaleY(), 1.f);

  drawn = ProceduralFaceRenderer::ApplyOverrides(face, FaceDisplayMode::OverrideTogether);
  EXPECT_FLOAT_EQ(drawn.GetParameter(WhichEye::Right, P::UpperLidY), 0.6f) << "the left eye's overrides go to both";

  // A later reset takes the current face as the new baseline: nothing differs.
  ProceduralFaceRenderer::RequestReset();
  ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::OverrideIndividually);
  // This Render takes the pending reset. Without it the console's 0.6 and 2 would still differ
  // from the old baseline and be applied below.
  renderer.Render(face, rng, frame);
  drawn = ProceduralFaceRenderer::ApplyOverrides(face, FaceDisplayMode::OverrideIndividually);
  EXPECT_FLOAT_EQ(drawn.GetParameter(WhichEye::Left, P::UpperLidY), 0.1f);
  EXPECT_FLOAT_EQ(drawn.GetFaceScaleX(), 1.f);
}
