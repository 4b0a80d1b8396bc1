/*
 * Draws faces through ProceduralFaceDrawer and checks the frames against committed pictures,
 * against each other, or by the bounds of their lit pixels. A few builder functions supply the
 * faces, and conversion to an 8-bit BGR matrix makes the frames comparable. The tunables and the
 * face colour are process-wide, so the fixture takes a snapshot of them when it is constructed and
 * writes it back on teardown. A drawer remembers what it drew last, so tests that need an
 * independent picture use a fresh drawer, while those about repeated drawing or blinking keep one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "cannedAnimLib/proceduralFace/proceduralFaceDrawer.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/random/randomGenerator.h"

using namespace Drel::Zorvel;
using Drel::Util::RandomGenerator;
using Drel::Vision::ImageRGB565;
using P = ProceduralEyeParameter;

namespace {

// Every console value the drawer reads, put back after each test.
struct DrawerSettings {
  // The initializers read the live globals, so constructing the struct is what takes the snapshot;
  // there is no separate save call. A tunable added here also needs its line in Restore, or a
  // change to it leaks into later tests.
  uint8_t lineType = kProcFace_LineType;
  int ellipseDelta = kProcFace_EllipseDelta;
  float lightnessMultiplier = kProcFace_EyeLightnessMultiplier;
  bool hotspotRender = kProcFace_HotspotRender;
  float hotspotFalloff = kProcFace_HotspotFalloff;
  bool antiAliasing = kProcFace_EnableAntiAliasing;
  int antiAliasingSize = kProcFace_AntiAliasingSize;
  uint8_t antiAliasingFilter = kProcFace_AntiAliasingFilter;
  float sigmaFraction = kProcFace_AntiAliasingSigmaFraction;
  int noiseNumFrames = kProcFace_NoiseNumFrames;
  float noiseMin = kProcFace_NoiseMinLightness;
  float noiseMax = kProcFace_NoiseMaxLightness;
  int eyeSpacing = kProcFace_NominalEyeSpacing;
  int maxShiftNoise = kProcFaceScanline_MaxShiftNoise;
  // Hue and saturation belong to the ProceduralFace class rather than to one face, so they outlive
  // the faces drawn in a test and must be saved like the tunables.
  float hue = ProceduralFace::GetHue();
  float saturation = ProceduralFace::GetSaturation();

  // Leaves the snapshot unchanged, so it can be applied repeatedly. The console value test also
  // uses it on a local snapshot, to undo one case before the next begins.
  void Restore() const {
    kProcFace_LineType = lineType;
    kProcFace_EllipseDelta = ellipseDelta;
    kProcFace_EyeLightnessMultiplier = lightnessMultiplier;
    kProcFace_HotspotRender = hotspotRender;
    kProcFace_HotspotFalloff = hotspotFalloff;
    kProcFace_EnableAntiAliasing = antiAliasing;
    kProcFace_AntiAliasingSize = antiAliasingSize;
    kProcFace_AntiAliasingFilter = antiAliasingFilter;
    kProcFace_AntiAliasingSigmaFraction = sigmaFraction;
    kProcFace_NoiseNumFrames = noiseNumFrames;
    kProcFace_NoiseMinLightness = noiseMin;
    kProcFace_NoiseMaxLightness = noiseMax;
    kProcFace_NominalEyeSpacing = eyeSpacing;
    kProcFaceScanline_MaxShiftNoise = maxShiftNoise;
    ProceduralFace::SetHue(hue);
    ProceduralFace::SetSaturation(saturation);
  }
};

class ProceduralFaceDrawerTest : public ::testing::Test {
 protected:
  // GoogleTest calls this even when a failed ASSERT has left the test body early, so a
  // half-finished test cannot pass its settings on.
  void TearDown() override { _settings.Restore(); }

  // Plain geometry: no hot spot, filter or noise, so lit pixels are the eye shape.
  static void PlainDrawing() {
    // A hot spot, a smoothing filter or noise would change pixel values or soften edges, and the
    // expected bounds and row comparisons would no longer follow from the shape alone.
    kProcFace_HotspotRender = false;
    kProcFace_EnableAntiAliasing = false;
    // With no noise frames a drawer also skips a face it has just drawn, so a test that calls this
    // needs a new drawer or a changed face for each picture.
    kProcFace_NoiseNumFrames = 0;
  }

  // GoogleTest builds a new fixture object for each test, so this captures the settings before the
  // test body can alter them.
  DrawerSettings _settings;
};

// A visible face: rounded corners, full lightness, no lids.
ProceduralFace NeutralFace() {
  // A default face has Lightness -1 and would draw dark, so the values below are what make this
  // one visible.
  ProceduralFace face;
  // 25 is the full layout, so nothing is filled in and no length warning is logged. The zeros suit
  // the centre, angle, lids and hot spot, but a zero scale would flatten the eye, hence the next
  // two values.
  std::vector<float> eye(25, 0.f);
  eye[static_cast<int>(P::EyeScaleX)] = 1.f;
  eye[static_cast<int>(P::EyeScaleY)] = 1.f;
  for (P p : {P::LowerInnerRadiusX, P::LowerInnerRadiusY, P::UpperInnerRadiusX, P::UpperInnerRadiusY,
              P::UpperOuterRadiusX, P::UpperOuterRadiusY, P::LowerOuterRadiusX, P::LowerOuterRadiusY}) {
    // 0.6 rounds the four corners in both directions. The geometry test sets these same eight
    // radii back to 0 to get a plain rectangle.
    eye[static_cast<int>(p)] = 0.6f;
  }
  // Only shorter arrays get fill values for Saturation and Lightness. With all 25 given, a 0 left
  // here would be taken as the real value.
  eye[static_cast<int>(P::Saturation)] = 1.f;
  eye[static_cast<int>(P::Lightness)] = 1.f;
  // The same array serves both eyes, with no turn, no offset and unit scale. The eyes therefore
  // differ only in their nominal positions until a test changes one.
  face.SetFromValues(eye, eye, 0.f, 0.f, 0.f, 1.f, 1.f);
  return face;
}

// Lowers and tilts both lids on each eye. The upper bend is positive and the lower one negative,
// so one face covers both curve directions.
ProceduralFace SquintFace() {
  ProceduralFace face = NeutralFace();
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    face.SetParameter(eye, P::UpperLidY, 0.35f);
    face.SetParameter(eye, P::UpperLidAngle, -12.f);
    face.SetParameter(eye, P::UpperLidBend, 0.15f);
    face.SetParameter(eye, P::LowerLidY, 0.3f);
    face.SetParameter(eye, P::LowerLidAngle, 8.f);
    face.SetParameter(eye, P::LowerLidBend, -0.1f);  // a concave lid goes through the general fill
  }
  return face;
}

// Turns, moves and unevenly scales the face, then gives the two eyes different values. Swapped
// eyes or a changed order of transformations would therefore alter the golden picture.
ProceduralFace ColouredFace() {
  ProceduralFace face = NeutralFace();
  face.SetFaceAngle(8.f);
  face.SetFacePosition(6.f, -4.f);
  face.SetFaceScale(0.9f, 1.1f);
  face.SetParameter(WhichEye::Left, P::HotSpotCenterX, 0.4f);
  face.SetParameter(WhichEye::Left, P::HotSpotCenterY, -0.3f);
  face.SetParameter(WhichEye::Right, P::EyeAngle, 15.f);
  face.SetParameter(WhichEye::Right, P::Lightness, 0.8f);
  return face;
}

// Writing and comparing both use this path, so an update replaces exactly the picture that the
// next comparison loads.
std::string GoldenPath(const std::string& name) {
  return std::string(PROCFACE_GOLDEN_DIR) + "/" + name + ".png";
}

// The frame as the 8-bit BGR picture a PNG holds; RGB565 expands with zero
// low bits, so a PNG round trip is exact.
cv::Mat ToBgr(const ImageRGB565& frame) {
  cv::Mat bgr;
  frame.ConvertToCvFormat(bgr);
  return bgr;
}

// Compares with the committed golden, byte for byte. DREL_UPDATE_GOLDENS=1
// writes the goldens instead (look at them before committing).
void ExpectMatchesGolden(const ImageRGB565& frame, const std::string& name) {
  const std::string path = GoldenPath(name);
  // The mere presence of the variable counts: even a value of 0 switches to writing. Nothing is
  // compared in that mode, so a passing run then says nothing about the drawing.
  if (std::getenv("DREL_UPDATE_GOLDENS") != nullptr) {
    // Save reports success as 0. A failed ASSERT leaves only this helper, not the test that called
    // it, so the remaining golden cases still run.
    ASSERT_EQ(frame.Save(path, 90), 0) << path;
    return;
  }
  // imread returns an empty matrix instead of throwing when it cannot read the file. IMREAD_COLOR
  // forces three 8-bit channels, which the type check below expects.
  const cv::Mat golden = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_FALSE(golden.empty()) << "missing golden " << path;
  const cv::Mat drawn = ToBgr(frame);
  // The size, type and continuity checks must be fatal and come before memcmp, which reads 96 x
  // 184 x 3 = 52992 bytes from both buffers. The caller has already asserted the size of the drawn
  // frame.
  ASSERT_EQ(golden.rows, 96);
  ASSERT_EQ(golden.cols, 184);
  ASSERT_EQ(drawn.type(), golden.type());
  ASSERT_TRUE(drawn.isContinuous() && golden.isContinuous());
  EXPECT_EQ(std::memcmp(drawn.data, golden.data, drawn.total() * drawn.elemSize()), 0)
      << name << ": " << cv::norm(drawn, golden, cv::NORM_L1) << " total difference";
}

// Lit pixels of a frame in a column range: their bounding box.
struct LitBox {
  // The start values form an empty box: the first lit pixel replaces all four. If nothing is lit,
  // the maxima stay at -1 and cannot match a real expectation. All bounds are inclusive.
  int xMin = INT_MAX, xMax = -1, yMin = INT_MAX, yMax = -1;
};
// Scans the full height but only colFrom to colTo, both included, so each eye can be measured
// alone.
LitBox LitPixels(const ImageRGB565& frame, int colFrom, int colTo) {
  LitBox box;
  const cv::Mat bgr = ToBgr(frame);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = colFrom; x <= colTo; ++x) {
      const cv::Vec3b px = bgr.at<cv::Vec3b>(y, x);
      // One non-zero channel is enough, so dim pixels count as lit too. That is why the geometry
      // test first switches off the effects that could spread light past the shape.
      if (px[0] || px[1] || px[2]) {
        box.xMin = std::min(box.xMin, x);
        box.xMax = std::max(box.xMax, x);
        box.yMin = std::min(box.yMin, y);
        box.yMax = std::max(box.yMax, y);
      }
    }
  }
  return box;
}

// countNonZero accepts one channel only, so reshape views the three colour channels as extra
// columns without copying them.
bool IsBlack(const ImageRGB565& frame) { return cv::countNonZero(ToBgr(frame).reshape(1)) == 0; }

}  // namespace

// Pins four complete pictures, each drawn by a new drawer with a fixed random seed.
TEST_F(ProceduralFaceDrawerTest, GoldenFrames) {
  struct Case {
    const char* name;
    // Stored as a function, so the face is built inside the loop and the blink case can run its
    // steps there like the plain builders.
    std::function<ProceduralFace()> face;
    float hue, saturation;
  };
  const Case cases[] = {
      {"neutral", NeutralFace, 0.45f, 1.f},
      {"blink_frame3",
       [] {
         // A separate drawer steps the blink, so the one that draws the picture starts with no
         // blink in progress.
         ProceduralFaceDrawer blinker;
         ProceduralFace face = NeutralFace();
         uint8_t action = 0;
         uint32_t duration = 0;
         // The third step is the squashed one: eyes of scale 1 become 2.5 wide and 0.1 high, as
         // the blink sequence test checks.
         for (int i = 0; i < 3; ++i) blinker.GetNextBlinkFrame(face, action, duration);
         return face;
       },
       0.45f, 1.f},
      {"squint", SquintFace, 0.45f, 1.f},
      {"coloured", ColouredFace, 0.9f, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The colour is not part of the face object, so it must be set before drawing or the picture
    // takes on the previous case's colour.
    ProceduralFace::SetHue(c.hue);
    ProceduralFace::SetSaturation(c.saturation);
    ProceduralFaceDrawer drawer;
    // Reseeding for each case gives it the same random numbers whichever cases ran before, which a
    // byte-for-byte comparison with noise needs.
    RandomGenerator rng(20240);
    ImageRGB565 frame;
    ASSERT_TRUE(drawer.DrawFace(c.face(), rng, frame));
    ASSERT_EQ(frame.GetNumRows(), 96);
    ASSERT_EQ(frame.GetNumCols(), 184);
    ExpectMatchesGolden(frame, c.name);
  }
}

// Checks the return value as a signal: true means a new picture, false means nothing was drawn. On
// false the frame comes back black, even though it held the face before the call, so a caller must
// not show it.
TEST_F(ProceduralFaceDrawerTest, UnchangedFaceWithoutNoiseIsNotRedrawn) {
  // Noise would force a redraw of an unchanged face, as the next test shows.
  kProcFace_NoiseNumFrames = 0;
  ProceduralFaceDrawer drawer;
  RandomGenerator rng(1);
  ImageRGB565 frame;
  const ProceduralFace face = NeutralFace();
  EXPECT_TRUE(drawer.DrawFace(face, rng, frame));
  EXPECT_FALSE(IsBlack(frame));
  EXPECT_FALSE(drawer.DrawFace(face, rng, frame));
  EXPECT_TRUE(IsBlack(frame));  // the caller keeps showing the previous frame

  ProceduralFace moved = face;
  // A move of one pixel is enough to count as a changed face and ends the skipping.
  moved.SetFacePosition(1.f, 0.f);
  EXPECT_TRUE(drawer.DrawFace(moved, rng, frame));
}

// Uses the configured noise settings untouched, so it needs noise to be on by default. Both draws
// go through one drawer, where the second would be skipped if the unchanged-face rule still
// applied.
TEST_F(ProceduralFaceDrawerTest, UnchangedFaceWithNoiseStillShimmers) {
  ProceduralFaceDrawer drawer;
  RandomGenerator rng(3);
  ImageRGB565 first, second;
  const ProceduralFace face = NeutralFace();
  ASSERT_TRUE(drawer.DrawFace(face, rng, first));
  ASSERT_TRUE(drawer.DrawFace(face, rng, second));
  // The L1 norm sums the absolute channel differences, so a single changed channel in one pixel is
  // enough to pass.
  EXPECT_GT(cv::norm(ToBgr(first), ToBgr(second), cv::NORM_L1), 0.0);
}

TEST_F(ProceduralFaceDrawerTest, NoiseOfExactlyOneLeavesTheFaceAsDrawn) {
  ImageRGB565 plain, noisy;
  RandomGenerator rng(5);
  {
    // The reference picture is drawn without noise, by a drawer of its own, so the later draw of
    // the same face is not taken for an unchanged one.
    kProcFace_NoiseNumFrames = 0;
    ProceduralFaceDrawer drawer;
    drawer.DrawFace(SquintFace(), rng, plain);
  }
  kProcFace_NoiseNumFrames = 5;
  kProcFace_NoiseMinLightness = 1.f;
  kProcFace_NoiseMaxLightness = 1.f;  // every noise pixel is 128
  ProceduralFaceDrawer drawer;
  // A range from 1 to 1 leaves the random draw no room, so the result must match although the
  // generator has moved on and the noise step now runs.
  drawer.DrawFace(SquintFace(), rng, noisy);
  EXPECT_EQ(cv::norm(ToBgr(plain), ToBgr(noisy), cv::NORM_L1), 0.0);
}

TEST_F(ProceduralFaceDrawerTest, NoiseRangeIsRepairedAndWrittenBack) {
  struct Case {
    float min, max, repairedMin, repairedMax;
  };
  // Both bounds end within 0..2, and a minimum above the maximum is lowered to it: 1 and 0.5
  // become 0.5 and 0.5. A NaN minimum becomes 0, while a NaN maximum takes the minimum, so 0.5 and
  // NaN give 0.5 twice.
  const Case cases[] = {
      {1.5f, 1.14f, 1.14f, 1.14f}, {0.92f, 1.14f, 0.92f, 1.14f}, {-1.f, 1.14f, 0.f, 1.14f},
      {0.5f, 3.f, 0.5f, 2.f},      {1.f, 0.5f, 0.5f, 0.5f},      {0.f, 0.f, 0.f, 0.f},
      {NAN, NAN, 0.f, 0.f},        {0.5f, NAN, 0.5f, 0.5f},      {INFINITY, INFINITY, 2.f, 2.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    kProcFace_NoiseMinLightness = c.min;
    kProcFace_NoiseMaxLightness = c.max;
    ProceduralFaceDrawer drawer;
    RandomGenerator rng(9);
    ImageRGB565 frame;
    drawer.DrawFace(NeutralFace(), rng, frame);
    // The globals themselves are checked, since the repair is stored and not just used for one
    // frame. NaN equals nothing, so one left in place would fail here.
    EXPECT_EQ(kProcFace_NoiseMinLightness, c.repairedMin);
    EXPECT_EQ(kProcFace_NoiseMaxLightness, c.repairedMax);
  }
}

TEST_F(ProceduralFaceDrawerTest, BlinkSequenceAndItsEnd) {
  ProceduralFaceDrawer drawer;
  ProceduralFace face = SquintFace();
  // Different heights for the two eyes make the levelling in the closed frame visible.
  face.SetParameter(WhichEye::Left, P::EyeCenterY, 4.f);
  face.SetParameter(WhichEye::Right, P::EyeCenterY, -2.f);
  const ProceduralFace before = face;

  // The same drawer and face go round again, so leftover blink state or a face not fully put back
  // would show in the second round.
  for (int round = 0; round < 2; ++round) {  // a second blink starts over
    SCOPED_TRACE(round);
    std::vector<uint8_t> actions;
    std::vector<uint32_t> durations;
    // 99 is none of the expected actions, so a call that failed to write the action would be
    // noticed.
    uint8_t action = 99;
    uint32_t duration = 0;
    // The call that returns false ends the blink and restores the face. It is not recorded, so the
    // lists hold only the seven real frames.
    while (drawer.GetNextBlinkFrame(face, action, duration)) {
      actions.push_back(action);
      durations.push_back(duration);
      if (actions.size() == 3) {
        // Both eyes start at scale 1, so the expected numbers are the blink's own factors: a tenth
        // of the height and two and a half times the width.
        EXPECT_FLOAT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleY), 0.1f);
        EXPECT_FLOAT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleX), 2.5f);
      }
      if (actions.size() == 4) {  // closed: eyes level, lids gone
        // 1 is the mean of the two starting heights, (4 + -2) / 2, so the eyes meet halfway
        // instead of one moving to the other.
        EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeCenterY), 1.f);
        EXPECT_EQ(face.GetParameter(WhichEye::Right, P::EyeCenterY), 1.f);
        EXPECT_EQ(face.GetParameter(WhichEye::Right, P::UpperLidY), 0.f);
        EXPECT_EQ(face.GetParameter(WhichEye::Right, P::LowerLidBend), 0.f);
      }
      if (actions.size() == 5) {  // lids back
        EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeCenterY), 4.f);
        EXPECT_FLOAT_EQ(face.GetParameter(WhichEye::Right, P::UpperLidY), 0.35f);
      }
      // Stops the test if the sequence fails to end; without it the while loop could run forever.
      ASSERT_LT(actions.size(), 20u);
    }
    EXPECT_EQ(actions, (std::vector<uint8_t>{0, 0, 0, 1, 2, 3, 3}));
    EXPECT_EQ(durations, (std::vector<uint32_t>{33, 33, 33, 33, 33, 33, 100}));
    // The last recorded duration was 100, so 33 shows that the closing call writes a duration as
    // well, although it returns false.
    EXPECT_EQ(duration, 33u);
    for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
      // Compared exactly and for every parameter: the original values must come back, with no
      // rounding left over from scaling down and up.
      for (int i = 0; i < kNumEyeParams; ++i) {
        EXPECT_EQ(face.GetParameter(eye, static_cast<P>(i)), before.GetParameter(eye, static_cast<P>(i))) << i;
      }
    }
  }
}

TEST_F(ProceduralFaceDrawerTest, EyeGeometry) {
  PlainDrawing();
  RandomGenerator rng(1);
  ImageRGB565 frame;
  // With all radii at 0 the corners are sharp and the bounds can be worked out by hand.
  ProceduralFace square = NeutralFace();
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    for (P p : {P::LowerInnerRadiusX, P::LowerInnerRadiusY, P::UpperInnerRadiusX, P::UpperInnerRadiusY,
                P::UpperOuterRadiusX, P::UpperOuterRadiusY, P::LowerOuterRadiusX, P::LowerOuterRadiusY}) {
      square.SetParameter(eye, p, 0.f);
    }
  }
  struct Case {
    const char* what;
    std::function<void(ProceduralFace&)> change;
    LitBox left, right;
  };
  // Expected boxes follow from the square. Half width is 46 +-10.5, or 35.5 to 56.5, which lands
  // on columns 36 to 57. The half lid darkens the eye from row 48 down, so 47 is the last lit row.
  // Moving the right eye by 5 turns 117..159 into 122..164.
  const Case cases[] = {
      // All radii 0: a rectangle with corners (+-21, +-28) around (46, 48) and (138, 48).
      {"square", [](ProceduralFace&) {}, {25, 67, 20, 76}, {117, 159, 20, 76}},
      {"lower lid half", [](ProceduralFace& f) { f.SetParameter(WhichEye::Left, P::LowerLidY, 0.5f); },
       {25, 67, 20, 47}, {117, 159, 20, 76}},
      {"right eye moved", [](ProceduralFace& f) { f.SetParameter(WhichEye::Right, P::EyeCenterX, 5.f); },
       {25, 67, 20, 76}, {122, 164, 20, 76}},
      {"half scale", [](ProceduralFace& f) { f.SetParameter(WhichEye::Left, P::EyeScaleX, 0.5f); },
       {36, 57, 20, 76}, {117, 159, 20, 76}},
      {"face moved", [](ProceduralFace& f) { f.SetFacePosition(-3.f, 2.f); }, {22, 64, 22, 78}, {114, 156, 22, 78}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy, so one case's change does not carry over into the next.
    ProceduralFace face = square;
    c.change(face);
    ProceduralFaceDrawer drawer;
    ASSERT_TRUE(drawer.DrawFace(face, rng, frame));
    // Column 92 halves the 184-column frame. No case moves an eye across it, so each half holds
    // one whole eye.
    const LitBox left = LitPixels(frame, 0, 91), right = LitPixels(frame, 92, 183);
    EXPECT_EQ(left.xMin, c.left.xMin);
    EXPECT_EQ(left.xMax, c.left.xMax);
    EXPECT_EQ(left.yMin, c.left.yMin);
    EXPECT_EQ(left.yMax, c.left.yMax);
    EXPECT_EQ(right.xMin, c.right.xMin);
    EXPECT_EQ(right.xMax, c.right.xMax);
    EXPECT_EQ(right.yMin, c.right.yMin);
    EXPECT_EQ(right.yMax, c.right.yMax);
  }
}

TEST_F(ProceduralFaceDrawerTest, TransformationMatrix) {
  // Without turn or scale the pivot cancels out: (1 - 1) * 92 + 5 leaves just the offset 5. The
  // matrix is stored by rows, with the offsets at indices 2 and 5.
  const Matrix3x3f none = ProceduralFaceDrawer::GetTransformationMatrix(0.f, 1.f, 1.f, 5.f, -2.f, 92.f, 48.f);
  EXPECT_EQ(none, (Matrix3x3f{1.f, 0.f, 5.f, 0.f, 1.f, -2.f, 0.f, 0.f, 1.f}));
  // A quarter turn about (92, 48) keeps that point in place.
  const Matrix3x3f turn = ProceduralFaceDrawer::GetTransformationMatrix(90.f, 1.f, 1.f, 0.f, 0.f, 92.f, 48.f);
  // The turn gives x' = y + 44 and y' = 140 - x, so (92, 48) maps to (48 + 44, 140 - 92), which is
  // (92, 48) again.
  EXPECT_NEAR(turn[0] * 92.f + turn[1] * 48.f + turn[2], 92.f, 1e-4);
  EXPECT_NEAR(turn[3] * 92.f + turn[4] * 48.f + turn[5], 48.f, 1e-4);
  // The signs fix the direction: a point to the right of the pivot moves to above it,
  // counterclockwise on a screen whose rows grow downward.
  EXPECT_NEAR(turn[1], 1.f, 1e-6);
  EXPECT_NEAR(turn[3], -1.f, 1e-6);
  const Matrix3x3f scaled = ProceduralFaceDrawer::GetTransformationMatrix(0.f, 2.f, 3.f, 0.f, 0.f, 10.f, 10.f);
  EXPECT_EQ(scaled[2], -10.f);  // (1 - 2) * 10
  // (1 - 3) * 10: each axis takes its own scale.
  EXPECT_EQ(scaled[5], -20.f);
}

TEST_F(ProceduralFaceDrawerTest, ScanlineShiftMovesRowsOfTheFaceBox) {
  PlainDrawing();
  // Random jitter would add to the profile's shift and make the exact six-pixel comparison
  // impossible.
  kProcFaceScanline_MaxShiftNoise = 0;
  RandomGenerator rng(1);
  ImageRGB565 plain, shifted;
  ProceduralFaceDrawer plainDrawer, shiftedDrawer;
  ProceduralFace face = NeutralFace();
  plainDrawer.DrawFace(face, rng, plain);
  // A constant profile of 2: every row moves 3 x 2 pixels to the right.
  face.SetScanlineDistorter(std::make_unique<ScanlineDistorter>(
      std::vector<ScanlineDistorter::ShiftPoint>{{0.f, 0, 2}, {1.f, 0, 2}}, std::vector<ScanlineDistorter::OffPoint>{}));
  ASSERT_TRUE(shiftedDrawer.DrawFace(face, rng, shifted));
  const auto& box = shiftedDrawer.GetFaceBox();
  const cv::Mat a = ToBgr(plain), b = ToBgr(shifted);
  for (int y = box.yMin; y < box.yMax; ++y) {
    // Starts at 6 because the source column is x - 6, which would fall outside the image for
    // smaller x.
    for (int x = 6; x < 184; ++x) {
      // ASSERT stops at the first mismatch instead of reporting thousands of wrong pixels.
      ASSERT_EQ(b.at<cv::Vec3b>(y, x), a.at<cv::Vec3b>(y, x - 6)) << x << "," << y;
    }
  }
  // The reported box must cover the shifted pixels, so its right edge moves by the same 3 x 2.
  EXPECT_EQ(box.xMax, plainDrawer.GetFaceBox().xMax + 6);
}

// Console values are not range-checked when they are parsed: whatever they
// hold, drawing must neither crash nor throw, and gives a full frame.
TEST_F(ProceduralFaceDrawerTest, HostileConsoleValuesDrawWithoutCrashing) {
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  // The values aim at arithmetic traps: INT_MIN has no positive counterpart in an int, INT_MAX
  // overflows when anything is added, 0 breaks a division or a loop step, and NaN fails both
  // halves of a range comparison.
  const Case cases[] = {
      {"ellipse step 0", [] { kProcFace_EllipseDelta = 0; }},
      {"ellipse step negative", [] { kProcFace_EllipseDelta = -7; }},
      {"ellipse step huge", [] { kProcFace_EllipseDelta = INT_MAX; }},
      {"aa size 0", [] { kProcFace_AntiAliasingSize = 0; }},
      {"aa size even box", [] { kProcFace_AntiAliasingSize = 4; }},
      {"aa size even gaussian", [] { kProcFace_AntiAliasingSize = 2; kProcFace_AntiAliasingFilter = 2; }},
      {"aa size huge", [] { kProcFace_AntiAliasingSize = INT_MAX; kProcFace_AntiAliasingFilter = 2; }},
      {"aa size most negative", [] { kProcFace_AntiAliasingSize = INT_MIN; }},
      {"aa filter unknown", [] { kProcFace_AntiAliasingFilter = 250; }},
      {"sigma NaN", [] { kProcFace_AntiAliasingFilter = 2; kProcFace_AntiAliasingSigmaFraction = NAN; }},
      {"sigma negative", [] { kProcFace_AntiAliasingFilter = 2; kProcFace_AntiAliasingSigmaFraction = -3.f; }},
      {"line type unknown", [] { kProcFace_LineType = 200; }},
      {"line type anti-aliased", [] { kProcFace_LineType = 2; }},
      {"noise frames huge", [] { kProcFace_NoiseNumFrames = INT_MAX; }},
      {"noise frames negative", [] { kProcFace_NoiseNumFrames = -4; }},
      {"noise frames 8", [] { kProcFace_NoiseNumFrames = 8; }},
      {"noise range infinite", [] { kProcFace_NoiseMinLightness = -INFINITY; kProcFace_NoiseMaxLightness = INFINITY; }},
      {"falloff 0", [] { kProcFace_HotspotFalloff = 0.f; }},
      {"falloff NaN", [] { kProcFace_HotspotFalloff = NAN; }},
      {"falloff infinite", [] { kProcFace_HotspotFalloff = INFINITY; }},
      {"lightness NaN", [] { kProcFace_EyeLightnessMultiplier = NAN; }},
      {"lightness huge", [] { kProcFace_EyeLightnessMultiplier = 1e30f; }},
      {"eye spacing most negative", [] { kProcFace_NominalEyeSpacing = INT_MIN; }},
      {"eye spacing huge", [] { kProcFace_NominalEyeSpacing = INT_MAX; }},
      {"scanline noise huge", [] { kProcFaceScanline_MaxShiftNoise = INT_MAX; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the case changes anything and restored at the end of the loop body, so each
    // case tests its own values and not the sum of earlier ones.
    DrawerSettings saved;
    c.set();
    ProceduralFaceDrawer drawer;
    RandomGenerator rng(11);
    ImageRGB565 frame;
    ProceduralFace faces[] = {NeutralFace(), SquintFace(), ColouredFace()};
    // The middle of the profile shifts by 3 x 70 = 210 pixels, more than the 184 columns. The
    // second off point lies nine eye sizes from the eye centre, well outside the image.
    faces[2].SetScanlineDistorter(std::make_unique<ScanlineDistorter>(
        std::vector<ScanlineDistorter::ShiftPoint>{{0.f, 0, -3}, {0.5f, 0, 70}, {1.f, 0, 1}},
        std::vector<ScanlineDistorter::OffPoint>{{0.f, 0.f}, {9.f, -9.f}}));
    for (const ProceduralFace& face : faces) {
      EXPECT_NO_THROW(drawer.DrawFace(face, rng, frame));
      // The repeat runs on the state left by the first draw. Its return value is ignored because
      // it may be a skipped frame, but the frame must have full size either way.
      EXPECT_NO_THROW(drawer.DrawFace(face, rng, frame));
      EXPECT_EQ(frame.GetNumRows(), 96);
      EXPECT_EQ(frame.GetNumCols(), 184);
    }
    saved.Restore();
  }
}

TEST_F(ProceduralFaceDrawerTest, ExtremeFacesDrawWithoutCrashing) {
  ProceduralFace huge = NeutralFace();
  // Neither this scale nor the infinite position below fits in an int, and converting such a float
  // is undefined in C++, so these faces test how coordinates become pixels.
  huge.SetFaceScale(1e30f, 1e30f);
  ProceduralFace nanAngle = NeutralFace();
  nanAngle.SetFaceAngle(NAN);
  nanAngle.SetFacePosition(INFINITY, -INFINITY);
  ProceduralFace offScreen = NeutralFace();
  offScreen.SetFacePosition(5000.f, 5000.f);
  // Zero scale collapses the eyes to nothing and leaves a transformation that cannot be inverted.
  ProceduralFace flat = NeutralFace();
  flat.SetFaceScale(0.f, 0.f);
  ProceduralFace combined = NeutralFace();  // combining does not clip: scales beyond 10
  combined.Combine(huge);
  combined.Combine(NeutralFace());
  // The list holds pointers, so the faces are drawn as they stand and are not copied into it.
  for (const ProceduralFace* face : {&huge, &nanAngle, &offScreen, &flat, &combined}) {
    ProceduralFaceDrawer drawer;
    RandomGenerator rng(2);
    ImageRGB565 frame;
    EXPECT_NO_THROW(drawer.DrawFace(*face, rng, frame));
    EXPECT_EQ(frame.GetNumRows(), 96);
  }
}
