/*
 * Checks how a ProceduralFace takes in values, limits them, blends them with another face and
 * shares its colour. Values arrive by single setters, whole arrays, JSON, an engine message and
 * console variables, and the tests hold these routes to common range rules by comparing stored
 * values and counting logged events. Hue, saturation, the warning switch and the stored default
 * face are process-wide rather than part of a face. The fixture resets the first three after each
 * test, while tests that change other tunables put them back themselves.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <string>
#include <vector>

#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/vision/image/image.h"
#include "coretech/vision/sprites/hueSatWrapper.h"
#include "voro/engineToRobot.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"

using namespace Drel::Zorvel;
using Drel::Testing::CaptureLogger;
using P = ProceduralEyeParameter;

namespace {

// The tests count log entries by these exact event names, so renaming an event in the code breaks
// them even when the behaviour is the same.
constexpr const char* kOutOfRange = "ProceduralFace.Clip.OutOfRange";
constexpr const char* kWrongNum = "ProceduralFace.SetEyeArrayHelper.WrongNumParams";

// A face whose every eye value differs from the default and the fill values,
// so that what a reader sets, fills and keeps can be told apart.
ProceduralFace MarkedFace() {
  ProceduralFace face;
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    for (int i = 0; i < kNumEyeParams; ++i) {
      const auto& info = kEyeParamInfo[i];
      // Three quarters of the way up the range is valid for any parameter, so nothing is clipped.
      // EyeScaleX with range 0..10 gets 7.5, and EyeCenterX with range -92..92 gets 46.
      face.SetParameter(eye, static_cast<P>(i), info.min + 0.75f * (info.max - info.min));
    }
  }
  return face;
}

std::vector<float> Values(size_t n, float value) { return std::vector<float>(n, value); }

class ProceduralFaceTest : public ::testing::Test {
 protected:
  // Writes fixed values, not saved ones. They must equal the starting colour, because the image
  // test expects hue 0.45 before it sets any. The default face stored by the reset test is not
  // undone here.
  void TearDown() override {
    ProceduralFace::EnableClippingWarning(true);
    ProceduralFace::SetHue(0.45f);
    ProceduralFace::SetSaturation(1.0f);
  }
};

}  // namespace

TEST_F(ProceduralFaceTest, DefaultFaceHasDarkEyesAndUnitScale) {
  ProceduralFace face;
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    // -1 is what makes a new face dark: it has to be given a Lightness before its eyes show.
    EXPECT_EQ(face.GetParameter(eye, P::Lightness), -1.f);
    EXPECT_EQ(face.GetParameter(eye, P::EyeScaleX), 1.f);
    EXPECT_EQ(face.GetParameter(eye, P::GlowSize), -1.f);
  }
  EXPECT_EQ(face.GetFaceScaleX(), 1.f);
  EXPECT_EQ(face.GetFaceAngle(), 0.f);
  // The eyes sit half the nominal spacing to each side of column 92, the middle of 184. A spacing
  // of 92 gives 92 - 46 = 46 and 92 + 46 = 138.
  EXPECT_EQ(ProceduralFace::GetNominalLeftEyeX(), 46);
  EXPECT_EQ(ProceduralFace::GetNominalRightEyeX(), 138);
}

// Each accepted length and the wrong ones, through the values form: which
// parameters take the list, which are filled, which keep their value.
TEST_F(ProceduralFaceTest, EyeArraysOfEachLength) {
  struct Case {
    size_t count;
    bool warns;
    size_t fillFrom;  // first filled index (25: none)
  };
  // A wrong length below 19 is filled from index 19, one between 19 and 25 from 24, and surplus
  // values are ignored. With 22 values, 0..21 come from the list, 22 and 23 keep their old value
  // and 24 is filled; with 10, indices 10..18 are kept.
  const Case cases[] = {
      {25, false, 25}, {24, false, 24}, {19, false, 19},  // the current and the two older layouts
      {22, true, 24},  {20, true, 24},  {10, true, 19},   {0, true, 19}, {26, true, 25}, {40, true, 25},
  };
  const float v = 0.5f;  // inside every range
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CaptureLogger logs;
    ProceduralFace face = MarkedFace();
    const ProceduralFace before = face;
    face.SetFromValues(Values(c.count, v), Values(c.count, v), 0.f, 0.f, 0.f, 1.f, 1.f);
    // The length is checked for each eye separately, so one call with two wrong arrays warns
    // twice.
    EXPECT_EQ(logs.Count(kWrongNum), c.warns ? 2u : 0u);
    if (c.warns) {
      EXPECT_TRUE(logs.HasText(kWrongNum, "Unexpected number of parameters for leftEye array (" +
                                              std::to_string(c.count) + " vs. 25 or 19 or 24)"));
    }
    for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
      for (size_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        const float got = face.GetParameter(eye, static_cast<P>(i));
        // The order of the tests matters: a value from the list wins, then the fill, and what
        // remains must be unchanged.
        if (i < std::min<size_t>(c.count, 25)) {
          EXPECT_EQ(got, v);
        } else if (i >= c.fillFrom) {
          EXPECT_EQ(got, kEyeParamInfo[i].fillValue);
        } else {
          EXPECT_EQ(got, before.GetParameter(eye, static_cast<P>(i)));
        }
      }
    }
    EXPECT_EQ(logs.Count(kOutOfRange), 0u);
  }
}

TEST_F(ProceduralFaceTest, NineteenValueArrayFillsLightnessAndSaturation) {
  // Starts from a default face, whose Lightness and GlowSize are both -1, so the expected 1 and 0
  // can only come from the fill.
  ProceduralFace face;
  face.SetFromValues(Values(19, 0.f), Values(19, 0.f), 0.f, 0.f, 0.f, 1.f, 1.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::Saturation), 1.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::Lightness), 1.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::GlowSize), 0.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::HotSpotCenterX), 0.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::GlowLightness), 0.f);
}

TEST_F(ProceduralFaceTest, ClipLimitsAndReportsOutOfRangeValues) {
  struct Case {
    P param;
    float value;
    float expected;
    bool reported;
  };
  // The limits are part of the range: 10 and -92 pass unreported, and only values beyond them are
  // clipped. Infinity is treated like any value that is too large.
  const Case cases[] = {
      {P::EyeScaleX, 12.f, 10.f, true},  {P::EyeScaleX, -0.1f, 0.f, true},
      {P::EyeScaleX, 10.f, 10.f, false}, {P::EyeCenterX, -92.f, -92.f, false},
      {P::EyeCenterX, 93.f, 92.f, true}, {P::UpperLidAngle, -50.f, -45.f, true},
      {P::Lightness, 0.3f, 0.3f, false}, {P::EyeAngle, INFINITY, 360.f, true},
  };
  // Clip works on a const face: it returns the limited value and stores nothing.
  const ProceduralFace face;
  for (const Case& c : cases) {
    SCOPED_TRACE(EnumToString(c.param));
    CaptureLogger logs;
    EXPECT_EQ(face.Clip(WhichEye::Left, c.param, c.value), c.expected);
    EXPECT_EQ(logs.Count(kOutOfRange, Drel::Util::LogLevel::Warning), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_NE(logs.TextOf(kOutOfRange).find("for parameter " + std::string(EnumToString(c.param))),
                std::string::npos);
    }
  }
}

// A value given one at a time and a value given in a whole eye array are
// held to the same ranges as Clip, NaN included (the stored value stays).
TEST_F(ProceduralFaceTest, EveryWriterKeepsValuesInTheirRanges) {
  struct Case {
    P param;
    float value;
    bool reported;
  };
  // Negative zero compares equal to 0, so it is not below the minimum and must not be reported.
  const Case cases[] = {
      {P::EyeScaleX, 12.f, true},         {P::EyeScaleX, 10.f, false},         {P::EyeScaleX, 0.f, false},
      {P::EyeScaleX, -0.f, false},        {P::EyeCenterX, 93.f, true},         {P::EyeCenterX, -92.f, false},
      {P::UpperLidAngle, -50.f, true},    {P::Lightness, 1.0001f, true},       {P::EyeAngle, -INFINITY, true},
      {P::Saturation, std::nanf(""), true}, {P::GlowLightness, 0.5f, false},
  };
  const ProceduralFace marked = MarkedFace();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EnumToString(c.param)) + " = " + std::to_string(c.value));
    // Called before the first logger is created, so its own warning does not enter the counts
    // below.
    const float clipped = marked.Clip(WhichEye::Right, c.param, c.value);
    // A NaN has no nearest limit. Where Clip still hands one back, the expectation is the value
    // the face already held.
    const float expected = std::isnan(clipped) ? marked.GetParameter(WhichEye::Right, c.param) : clipped;

    ProceduralFace single = marked;
    CaptureLogger singleLogs;
    single.SetParameter(WhichEye::Right, c.param, c.value);
    EXPECT_EQ(single.GetParameter(WhichEye::Right, c.param), expected);
    EXPECT_EQ(singleLogs.Count(kOutOfRange), c.reported ? 1u : 0u);

    // Starts from the marked values and replaces one, so at most one of the 50 entries can be out
    // of range.
    std::vector<float> left(kNumEyeParams);
    std::vector<float> right(kNumEyeParams);
    for (int i = 0; i < kNumEyeParams; ++i) {
      left[i] = marked.GetParameter(WhichEye::Left, static_cast<P>(i));
      right[i] = marked.GetParameter(WhichEye::Right, static_cast<P>(i));
    }
    right[static_cast<int>(c.param)] = c.value;
    ProceduralFace whole = marked;
    CaptureLogger wholeLogs;
    // Both arrays have full length, so no fill can hide an entry that was stored wrongly.
    whole.SetFromValues(left, right, 0.f, 0.f, 0.f, 1.f, 1.f);
    EXPECT_EQ(whole.GetParameter(WhichEye::Right, c.param), expected);
    EXPECT_EQ(wholeLogs.Count(kOutOfRange), c.reported ? 1u : 0u);
    for (int i = 0; i < kNumEyeParams; ++i) {
      // The neighbours must come through unchanged, which would expose a write to the wrong index.
      if (i != static_cast<int>(c.param)) {
        EXPECT_EQ(whole.GetParameter(WhichEye::Right, static_cast<P>(i)), right[i]) << EnumToString(static_cast<P>(i));
      }
    }
  }
}

TEST_F(ProceduralFaceTest, NanKeepsTheStoredValue) {
  ProceduralFace face;
  // 2.5 is not the default, so a reset would not pass for a kept value.
  face.SetParameter(WhichEye::Right, P::EyeScaleY, 2.5f);
  CaptureLogger logs;
  face.SetParameter(WhichEye::Right, P::EyeScaleY, std::nanf(""));
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::EyeScaleY), 2.5f);
  // NaN leaves two traces: the general range warning counted here and the separate NaN event
  // checked next.
  EXPECT_EQ(logs.Count(kOutOfRange), 1u);
  EXPECT_TRUE(logs.HasText("ProceduralFace.Clip.NaN", "Returning original value instead of NaN for EyeScaleY"));
}

TEST_F(ProceduralFaceTest, SwitchedOffWarningStillClips) {
  ProceduralFace face;
  CaptureLogger logs;
  // The switch is static and affects every face until it is turned on again, which the fixture
  // does if the test ends early.
  ProceduralFace::EnableClippingWarning(false);
  face.SetParameter(WhichEye::Left, P::EyeScaleX, 12.f);
  face.SetFaceScale(-1.f, 1.f);
  face.SetParameter(WhichEye::Left, P::EyeCenterY, std::nanf(""));
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleX), 10.f);
  EXPECT_EQ(face.GetFaceScaleX(), 0.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeCenterY), 0.f);
  EXPECT_EQ(logs.Count(kOutOfRange), 0u);
  EXPECT_EQ(logs.Count("ProceduralFace.Clip.NaN"), 1u);  // not part of the switch

  ProceduralFace::EnableClippingWarning(true);
  // The stored value is already 10, yet this is reported: the warning depends on the value given,
  // not on whether the face changes.
  face.SetParameter(WhichEye::Left, P::EyeScaleX, 12.f);
  EXPECT_EQ(logs.Count(kOutOfRange), 1u);
}

TEST_F(ProceduralFaceTest, NegativeOrNanFaceScaleBecomesZeroWithWarning) {
  CaptureLogger logs;
  ProceduralFace face;
  face.SetFromValues(Values(25, 0.f), Values(25, 0.f), 0.f, 0.f, 0.f, -2.f, 0.5f);
  EXPECT_EQ(face.GetFaceScaleX(), 0.f);
  EXPECT_EQ(face.GetFaceScaleY(), 0.5f);
  EXPECT_EQ(logs.Count(kOutOfRange), 1u);
  EXPECT_NE(logs.TextOf(kOutOfRange).find("FaceScaleX"), std::string::npos);
  // Unlike an eye parameter, a scale given as NaN does not keep its old value: 0.5 becomes 0.
  face.SetFaceScale(1.f, std::nanf(""));
  EXPECT_EQ(face.GetFaceScaleY(), 0.f);
  // Two in total: one for the negative x scale and one for the NaN y scale; the valid 1 adds none.
  EXPECT_EQ(logs.Count(kOutOfRange), 2u);
}

TEST_F(ProceduralFaceTest, InterpolationTakesTheShortWayRoundForAngles) {
  struct Case {
    P param;
    float a, b, fraction, expected;
  };
  // When two angles are more than 180 apart, the lower one is raised by 360. For -100 and 100 that
  // gives 260 and 100, with 180 halfway. The result is not brought back below 180, so a quarter of
  // the way from 190 to 170 is 185.
  const Case cases[] = {
      {P::EyeAngle, 170.f, -170.f, 0.5f, 180.f},   // via 170 and 190, not through 0
      {P::EyeAngle, -170.f, 170.f, 0.25f, 185.f},  // -170 becomes 190
      {P::EyeAngle, 10.f, 50.f, 0.5f, 30.f},
      {P::EyeAngle, -100.f, 100.f, 0.5f, 180.f},   // 200 apart: across ±180 too
      {P::EyeScaleX, 1.f, 3.f, 0.25f, 1.5f},
      {P::UpperLidAngle, -40.f, 40.f, 0.5f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EnumToString(c.param)) + " " + std::to_string(c.a) + "->" + std::to_string(c.b));
    ProceduralFace a, b, out;
    a.SetParameter(WhichEye::Left, c.param, c.a);
    b.SetParameter(WhichEye::Left, c.param, c.b);
    out.Interpolate(a, b, c.fraction);
    EXPECT_FLOAT_EQ(out.GetParameter(WhichEye::Left, c.param), c.expected);
  }

  ProceduralFace a, b, out;
  a.SetFaceAngle(170.f);
  b.SetFaceAngle(-170.f);
  a.SetFacePosition(0.f, 10.f);
  b.SetFacePosition(20.f, 10.f);
  b.SetFaceScale(2.f, 1.f);
  // The angle of the whole face follows the same rule as the eye angle, while position and scale
  // are plain mixes: 0 and 20 give 10, 1 and 2 give 1.5.
  out.Interpolate(a, b, 0.5f);
  EXPECT_FLOAT_EQ(out.GetFaceAngle(), 180.f);
  EXPECT_FLOAT_EQ(out.GetFaceCenterX(), 10.f);
  EXPECT_EQ(out.GetFaceCenterY(), 10.f);
  EXPECT_FLOAT_EQ(out.GetFaceScaleX(), 1.5f);
}

TEST_F(ProceduralFaceTest, InterpolationNearTheEndsCopiesAWholeFace) {
  ProceduralFace a, b;
  a.SetParameter(WhichEye::Left, P::EyeScaleX, 2.f);
  a.SetScanlineDistorter(std::make_unique<ScanlineDistorter>(
      std::vector<ScanlineDistorter::ShiftPoint>{{0.f, 0, 1}, {1.f, 0, 5}}, std::vector<ScanlineDistorter::OffPoint>{}));
  b.SetParameter(WhichEye::Left, P::EyeScaleX, 4.f);

  ProceduralFace out;
  // Plain mixing would give 2 + 2 * 0.000005 = 2.00001, so the exact 2 checked below shows that
  // the first face was copied. The copy brings its distorter along.
  out.Interpolate(a, b, 0.000005f);
  EXPECT_EQ(out.GetParameter(WhichEye::Left, P::EyeScaleX), 2.f);
  ASSERT_NE(out.GetScanlineDistorter(), nullptr);
  EXPECT_EQ(out.GetScanlineDistorter()->GetProfile().size(), 2u);

  // out still holds the distorter from the first call. Copying the second face, which has none,
  // must remove it.
  out.Interpolate(a, b, 0.999995f);
  EXPECT_EQ(out.GetParameter(WhichEye::Left, P::EyeScaleX), 4.f);
  EXPECT_EQ(out.GetScanlineDistorter(), nullptr);
}

TEST_F(ProceduralFaceTest, CombineFollowsEachParametersMethod) {
  ProceduralFace base, layer;
  // Scales are multiplied: 1.2 * 0.5 = 0.6.
  base.SetParameter(WhichEye::Left, P::EyeScaleX, 1.2f);
  layer.SetParameter(WhichEye::Left, P::EyeScaleX, 0.5f);
  // Hot spot centres are averaged: (0.4 + 0) / 2 = 0.2.
  base.SetParameter(WhichEye::Left, P::HotSpotCenterX, 0.4f);
  layer.SetParameter(WhichEye::Left, P::HotSpotCenterX, 0.f);
  base.SetParameter(WhichEye::Left, P::EyeCenterX, 80.f);  // Add, and not clipped after
  layer.SetParameter(WhichEye::Left, P::EyeCenterX, 30.f);
  base.SetParameter(WhichEye::Left, P::UpperLidY, 0.2f);  // None keeps this face's value
  layer.SetParameter(WhichEye::Left, P::UpperLidY, 0.9f);
  // For the face as a whole, angles and positions add while scales multiply: 10 + 5 = 15, and 2 *
  // 0.5 = 1.
  base.SetFaceAngle(10.f);
  layer.SetFaceAngle(5.f);
  base.SetFaceScale(2.f, 1.f);
  layer.SetFaceScale(0.5f, 3.f);
  base.SetFacePosition(1.f, 2.f);
  layer.SetFacePosition(3.f, 4.f);

  CaptureLogger logs;
  base.Combine(layer);
  EXPECT_FLOAT_EQ(base.GetParameter(WhichEye::Left, P::EyeScaleX), 0.6f);
  EXPECT_FLOAT_EQ(base.GetParameter(WhichEye::Left, P::HotSpotCenterX), 0.2f);
  // 110 lies outside the -92..92 range of this parameter, so code that reads a combined face
  // cannot rely on the ranges the setters keep.
  EXPECT_EQ(base.GetParameter(WhichEye::Left, P::EyeCenterX), 110.f);
  EXPECT_FLOAT_EQ(base.GetParameter(WhichEye::Left, P::UpperLidY), 0.2f);
  EXPECT_EQ(base.GetFaceAngle(), 15.f);
  EXPECT_EQ(base.GetFaceScaleX(), 1.f);
  EXPECT_EQ(base.GetFaceScaleY(), 3.f);
  EXPECT_EQ(base.GetFaceCenterX(), 4.f);
  EXPECT_EQ(base.GetFaceCenterY(), 6.f);
  // The sum left its range without a report, which confirms that combining does not pass through
  // Clip.
  EXPECT_EQ(logs.Count(kOutOfRange), 0u);
}

TEST_F(ProceduralFaceTest, CombineKeepsTheStrongerDistorter) {
  // Builds a profile with the same shift at both ends, so the offset is that shift at any height
  // and reading it at 0.5 identifies the distorter.
  auto distorter = [](int shift) {
    return std::make_unique<ScanlineDistorter>(
        std::vector<ScanlineDistorter::ShiftPoint>{{0.f, 0, shift}, {1.f, 0, shift}},
        std::vector<ScanlineDistorter::OffPoint>{});
  };
  // The fixture does not cover this tunable, so it is saved and restored by hand. Keep the
  // assertions in between non-fatal, or a failure would skip the restore.
  const int savedNoise = kProcFaceScanline_MaxShiftNoise;
  kProcFaceScanline_MaxShiftNoise = 0;
  struct Case {
    int mine;   // 0: none
    int theirs;
    int expected;
  };
  // Strength is the size of the shift without its sign, so -5 beats 2 from either side. A
  // distorter with no opponent is kept, whichever face holds it.
  for (const Case& c : {Case{2, -5, -5}, Case{-5, 2, -5}, Case{3, 3, 3}, Case{0, 4, 4}, Case{4, 0, 4}, Case{0, 0, 0}}) {
    ProceduralFace mine, theirs;
    if (c.mine != 0) mine.SetScanlineDistorter(distorter(c.mine));
    if (c.theirs != 0) theirs.SetScanlineDistorter(distorter(c.theirs));
    mine.Combine(theirs);
    const ScanlineDistorter* d = mine.GetScanlineDistorter();
    EXPECT_EQ(d ? d->GetOffset(0.5f) : 0, c.expected) << c.mine << " with " << c.theirs;
  }
  kProcFaceScanline_MaxShiftNoise = savedNoise;
}

TEST_F(ProceduralFaceTest, LookAtScalesAndMovesTheEyes) {
  struct Case {
    float x, y;
    float leftHeight, rightHeight, leftX, rightX;
  };
  // xMax 100, yMax 50, up scale 1.2, down scale 0.8, outer increase 0.1.
  const Case cases[] = {
      {0.f, -50.f, 1.2f, 1.2f, 0.f, 0.f},             // fully up
      {0.f, -80.f, 1.2f, 1.2f, 0.f, 0.f},             // beyond up: capped
      {0.f, 50.f, 0.8f, 0.8f, 2.f, -2.f},             // fully down: eyes closer by 2 px
      {0.f, 100.f, 0.6f, 0.6f, 2.f, -2.f},            // beyond down: extrapolated
      {0.f, 0.f, 1.f, 1.f, 0.f, 0.f},
      {-50.f, 0.f, 1.05f, 0.95f, 0.f, 0.f},           // looking left: the left (outer) eye grows
      {200.f, 25.f, 0.81f, 0.99f, 1.f, -1.f},         // far right: k capped at the increase
  };
  // The height is a vertical factor times a sideways one. For (200, 25) the vertical factor is 1 -
  // 0.2 * 25 / 50 = 0.9. The sideways share is capped at 0.1, which gives 0.9 * 0.9 = 0.81 and 0.9
  // * 1.1 = 0.99. Downward, the height goes on shrinking past yMax, but the eyes' approach stops
  // at 2 pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // A new face has eye scale 1 and centre 0, so the results are the bare factors and shifts.
    ProceduralFace face;
    face.LookAt(c.x, c.y, 100.f, 50.f, 1.2f, 0.8f, 0.1f);
    EXPECT_NEAR(face.GetParameter(WhichEye::Left, P::EyeScaleY), c.leftHeight, 1e-5);
    EXPECT_NEAR(face.GetParameter(WhichEye::Right, P::EyeScaleY), c.rightHeight, 1e-5);
    EXPECT_FLOAT_EQ(face.GetParameter(WhichEye::Left, P::EyeCenterX), c.leftX);
    EXPECT_FLOAT_EQ(face.GetParameter(WhichEye::Right, P::EyeCenterX), c.rightX);
  }
}

TEST_F(ProceduralFaceTest, KeepFaceOnScreenBoundsTheCentre) {
  ProceduralFace face;
  float xMin, xMax, yMin, yMax;
  face.GetEyeBoundingBox(xMin, xMax, yMin, yMax);
  // The nominal eye is 43 wide and 57 high, so its edges lie 21.5 and 28.5 from its centre.
  EXPECT_FLOAT_EQ(xMin, 46.f - 21.5f);
  EXPECT_FLOAT_EQ(xMax, 138.f + 21.5f);
  EXPECT_FLOAT_EQ(yMin, 48.f - 28.5f);
  EXPECT_FLOAT_EQ(yMax, 48.f + 28.5f);

  struct Case {
    float x, y, cx, cy;
  };
  // The limits are the free margins: 24.5 on the left, 184 - 159.5 = 24.5 on the right, 19.5 above
  // and 96 - 76.5 = 19.5 below. A request within them is taken as it is.
  for (const Case& c : {Case{0.f, 0.f, 0.f, 0.f}, Case{-100.f, -100.f, -24.5f, -19.5f},
                        Case{100.f, 100.f, 24.5f, 19.5f}, Case{10.f, -5.f, 10.f, -5.f}}) {
    // The centre is set from the arguments and not added to the old one, so the cases can share
    // one face.
    face.KeepFaceOnScreen(c.x, c.y);
    EXPECT_FLOAT_EQ(face.GetFaceCenterX(), c.cx) << c.x;
    EXPECT_FLOAT_EQ(face.GetFaceCenterY(), c.cy) << c.y;
  }

  // Eyes wider than the screen: the two bounds cross and the upper one wins.
  face.SetFaceScale(3.f, 1.f);
  face.KeepFaceOnScreen(0.f, 0.f);
  face.GetEyeBoundingBox(xMin, xMax, yMin, yMax);
  // The bounding box leaves out the face centre, so 184 - xMax is the shift that puts the right
  // edge of the eyes on the screen edge.
  EXPECT_FLOAT_EQ(face.GetFaceCenterX(), 184.f - xMax);
}

TEST_F(ProceduralFaceTest, JsonFormSetsOnlyWhatIsThere) {
  Json::Value keyframe;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream text(R"({"Name": "ProceduralFaceKeyFrame", "triggerTime_ms": 33,
      "leftEye": [1, 2, 1.5, 1.5, 20, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.1, 5, 0.2, 0.1, -5, 0.2, 1, 1, 0, 0.1, 0.2, 0],
      "rightEye": [-1, 2, 1.5, 1.5, 20, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.1, 5, 0.2, 0.1, -5, 0.2, 1, 1, 0, 0.1, 0.2, 0],
      "faceAngle": 4.5, "faceCenterX": 7, "faceScaleX": 1.5, "faceScaleY": 0.5})");
  ASSERT_TRUE(Json::parseFromStream(builder, text, &keyframe, &errors)) << errors;

  ProceduralFace face;
  // A centre other than 0 is set first, so that keeping it can be told from falling back to the
  // default.
  face.SetFacePosition(3.f, 4.f);
  face.SetFromJson(keyframe);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeCenterX), 1.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::EyeCenterX), -1.f);
  // This is index 17 of the array, between 0.1 and 0.2, so reading one place off would give a
  // different number.
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::LowerLidAngle), -5.f);
  EXPECT_EQ(face.GetFaceAngle(), 4.5f);
  EXPECT_EQ(face.GetFaceCenterX(), 3.f);  // no faceCenterY: the centre stays
  EXPECT_EQ(face.GetFaceCenterY(), 4.f);
  EXPECT_EQ(face.GetFaceScaleX(), 1.5f);
  EXPECT_EQ(face.GetFaceScaleY(), 0.5f);
}

TEST_F(ProceduralFaceTest, JsonOfTheWrongKindWarnsWithoutThrowing) {
  Json::Value keyframe(Json::objectValue);
  keyframe["leftEye"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < 25; ++i) keyframe["leftEye"].append(0.5);
  // Index 3 is EyeScaleY. The text is treated as NaN, so the entry goes through the rule that
  // keeps the stored value, while its neighbours are read normally.
  keyframe["leftEye"][3] = "tall";
  // Not an array at all, so the right eye keeps its old values as a whole.
  keyframe["rightEye"] = "not an array";
  keyframe["faceAngle"] = "ten";
  CaptureLogger logs;
  ProceduralFace face;
  EXPECT_NO_THROW(face.SetFromJson(keyframe));
  // JsonCpp throws when a member is looked up in a string value, so the kind of the whole document
  // has to be checked before any field.
  EXPECT_NO_THROW(face.SetFromJson(Json::Value("a string")));
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleX), 0.5f);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleY), 1.f);  // the bad entry kept the old value
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::EyeScaleX), 1.f);
  EXPECT_EQ(face.GetFaceAngle(), 0.f);
  // Each kind of mistake leaves exactly one event of its own: the bad array entry, the bad angle
  // and the document that is no object.
  EXPECT_EQ(logs.Count("ProceduralFace.Clip.NaN"), 1u);
  EXPECT_EQ(logs.Count("ProceduralFace.SetFromJson.NotANumber"), 1u);
  EXPECT_EQ(logs.Count("ProceduralFace.SetFromJson.NotAnObject"), 1u);
}

TEST_F(ProceduralFaceTest, ResetUsesTheStoredFacesOnly) {
  ProceduralFace face;
  face.SetParameter(WhichEye::Left, P::EyeScaleX, 3.f);
  {
    CaptureLogger logs;
    // Without a stored face, Reset logs and leaves the face as it was. This part fails if other
    // code in the same process has stored a blank face earlier.
    face.Reset(true);  // no blank face was ever stored in this process
    EXPECT_TRUE(logs.HasText("ProceduralFace.Reset.NoFacePtr", "No valid blank face pointer to reset with"));
    EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleX), 3.f);
  }
  ProceduralFace stored;
  stored.SetParameter(WhichEye::Left, P::EyeScaleX, 0.5f);
  // The store is process-wide and outlives this test, so later tests cannot assume that no default
  // face is set.
  ProceduralFace::SetDefaultFace(stored);
  stored.SetParameter(WhichEye::Left, P::EyeScaleX, 0.7f);  // the store keeps its own copy
  // false selects the stored default face, true the blank one. 0.5 rather than 0.7 shows that
  // later changes to the source do not reach the store.
  face.Reset(false);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleX), 0.5f);
}

TEST_F(ProceduralFaceTest, HueAndSaturationAreClippedIntoTheUnitRange) {
  struct Case {
    float value, stored;
    bool warns;
  };
  // NaN becomes 0 here with a warning, where an eye parameter would keep its old value. Both ends
  // of the range are valid and silent.
  const Case cases[] = {{0.5f, 0.5f, false}, {1.5f, 1.f, true}, {-0.2f, 0.f, true},
                        {NAN, 0.f, true},    {0.f, 0.f, false}, {1.f, 1.f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CaptureLogger logs;
    ProceduralFace::SetHue(c.value);
    ProceduralFace::SetSaturation(c.value);
    EXPECT_EQ(ProceduralFace::GetHue(), c.stored);
    EXPECT_EQ(ProceduralFace::GetSaturation(), c.stored);
    // Hue and saturation are set with the same value, so a bad one warns twice.
    EXPECT_EQ(logs.Count(kOutOfRange), c.warns ? 2u : 0u);
    if (c.warns) {
      EXPECT_NE(logs.TextOf(kOutOfRange).find("for parameter Hue"), std::string::npos);
    }
  }
}

TEST_F(ProceduralFaceTest, HueConsoleFunctionSetsTheHue) {
  // Filled with zeros, so printing it after a failed call ends properly even if nothing was
  // written.
  char out[256] = {};
  // The argument travels as text and is parsed on the way. A non-zero result means success.
  ASSERT_NE(NativeDrelUtilConsoleCallFunction("ProcFace_Hue", "0.25", sizeof(out), out), 0) << out;
  EXPECT_EQ(ProceduralFace::GetHue(), 0.25f);
  ASSERT_NE(NativeDrelUtilConsoleCallFunction("ProcFace_Saturation", "0.75", sizeof(out), out), 0) << out;
  EXPECT_EQ(ProceduralFace::GetSaturation(), 0.75f);
}

TEST_F(ProceduralFaceTest, HostileEyeSpacingKeepsNominalEyesSane) {
  // This tunable is outside the fixture's care, so it is restored at the end; the checks in the
  // loop are non-fatal and always let that line run.
  const int saved = kProcFace_NominalEyeSpacing;
  // 184 is the widest spacing that fits: half of it on each side of column 92 reaches exactly 0
  // and 184. The two extreme integers would overflow in a careless subtraction.
  for (int spacing : {INT32_MIN, -1000, 184, 1000, INT32_MAX}) {
    kProcFace_NominalEyeSpacing = spacing;
    EXPECT_GE(ProceduralFace::GetNominalLeftEyeX(), 0) << spacing;
    EXPECT_LE(ProceduralFace::GetNominalRightEyeX(), 184) << spacing;
  }
  kProcFace_NominalEyeSpacing = saved;
}

TEST_F(ProceduralFaceTest, ConsoleVariablesBindOneFacesValues) {
  auto& console = Drel::Util::ConsoleSystem::Instance();
  {
    // The inner block ends the life of the face while the console lives on, which the lookups
    // after it depend on.
    auto face = std::make_unique<ProceduralFace>();
    // The variables refer to this object's own memory, as the parsing below shows, so the face has
    // to stay at its address while it is registered.
    ProceduralFace::RegisterFaceWithConsoleVars(face.get());
    Drel::Util::IConsoleVariable* centerX = console.FindVariable("Left_EyeCenterX");
    ASSERT_NE(centerX, nullptr);
    EXPECT_EQ(centerX->GetCategory(), "Face.Left");
    // The console limits come from the same range that Clip uses for the parameter.
    EXPECT_EQ(centerX->GetMinAsDouble(), -92.0);
    ASSERT_TRUE(centerX->ParseText("5"));
    EXPECT_EQ(face->GetParameter(WhichEye::Left, P::EyeCenterX), 5.f);
    ASSERT_TRUE(console.FindVariable("kProcFace_ScaleY")->ParseText("2"));
    EXPECT_EQ(face->GetFaceScaleY(), 2.f);
    EXPECT_NE(console.FindVariable("Right_Lightness"), nullptr);
    // Not every eye parameter gets a variable: this one and Saturation have none.
    EXPECT_EQ(console.FindVariable("Right_GlowSize"), nullptr);
    EXPECT_EQ(console.FindVariable("Left_Saturation"), nullptr);

    const ProceduralFace copy = *face;  // the copy is not bound
    // Writing through the variable changes the original alone, so copying a face does not move or
    // double the binding.
    ASSERT_TRUE(centerX->ParseText("7"));
    EXPECT_EQ(copy.GetParameter(WhichEye::Left, P::EyeCenterX), 5.f);
    EXPECT_EQ(face->GetParameter(WhichEye::Left, P::EyeCenterX), 7.f);

    ASSERT_TRUE(console.FindVariable("kProcFace_Hue")->ParseText("0.3"));
    EXPECT_EQ(ProceduralFace::GetHue(), 0.3f);
  }
  // centerX must not be used from here on, since its variable went away with the face. Asking the
  // console by name is the way to check.
  EXPECT_EQ(console.FindVariable("Left_EyeCenterX"), nullptr);  // gone with the face
  // Tunables that belong to no face stay registered.
  EXPECT_NE(console.FindVariable("kProcFace_NominalEyeSpacing"), nullptr);
  EXPECT_NE(console.FindVariable("kProcFaceScanline_MaxShiftNoise"), nullptr);
}

TEST_F(ProceduralFaceTest, HueAndSaturationImagesColourAGreyImage) {
  using Drel::Vision::Image;
  using Drel::Vision::ImageRGB565;
  using Drel::Vision::PixelRGB565;
  EXPECT_EQ(ProceduralFace::GetHueImage()(0, 0), 114);  // 0.45 x 255, truncated
  // The last pixel of the image: 1.0 x 255 = 255.
  EXPECT_EQ(ProceduralFace::GetSaturationImage()(95, 183), 255);
  ASSERT_EQ(ProceduralFace::GetHueImage().GetNumRows(), 96);
  ASSERT_EQ(ProceduralFace::GetHueImage().GetNumCols(), 184);

  struct Case {
    float hue, saturation;
    uint8_t hueValue, saturationValue;
    PixelRGB565 coloured;  // of a grey 200
  };
  // The stored byte is the fraction times 255, cut to an integer: 0.5 gives 127 and 1/3 gives 85.
  // 85 of 255 is a third of the colour circle, which is green.
  const Case cases[] = {
      {0.5f, 0.f, 127, 0, PixelRGB565(200, 200, 200)},    // no saturation: the grey itself
      {1.5f, 1.f, 255, 255, PixelRGB565(200, 0, 4)},      // clipped to 1: sector 5, nearly red
      {0.f, 1.f, 0, 255, PixelRGB565(200, 0, 0)},         // pure red
      {1.f / 3.f, 1.f, 85, 255, PixelRGB565(0, 200, 0)},  // green
  };
  const Image grey(4, 6, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hue);
    ProceduralFace::SetHue(c.hue);
    ProceduralFace::SetSaturation(c.saturation);
    // Fetched after both setters have run. Checking the first and last pixel shows that the images
    // were filled again with the new values.
    const Image& hue = ProceduralFace::GetHueImage();
    const Image& sat = ProceduralFace::GetSaturationImage();
    EXPECT_EQ(hue(0, 0), c.hueValue);
    EXPECT_EQ(hue(95, 183), c.hueValue);
    EXPECT_EQ(sat(50, 100), c.saturationValue);
    ImageRGB565 out;
    // The images are uniform, so one pixel of each stands for the whole. The grey supplies the
    // brightness, and hue and saturation add the colour.
    grey.ConvertToRGB565WithHS(hue(0, 0), sat(0, 0), out);
    EXPECT_EQ(out(3, 5), c.coloured);
  }
}

TEST_F(ProceduralFaceTest, EngineMessageSetsEveryValueThroughClip) {
  // The empty braces set all members to zero, so the message holds no leftover values.
  Drel::Zorvel::ProcessLink::DisplayProceduralFace message{};
  message.faceAngle_deg = -7.f;
  message.faceCenterX = 4.f;
  message.faceCenterY = -2.f;
  message.faceScaleX = -1.f;  // negative: warns and becomes 0
  message.faceScaleY = 1.25f;
  for (int i = 0; i < 25; ++i) {
    message.leftEye[i] = 0.5f;
    message.rightEye[i] = 0.25f;
  }
  message.leftEye[static_cast<int>(P::EyeScaleX)] = 12.f;     // clipped to 10
  message.rightEye[static_cast<int>(P::EyeScaleY)] = NAN;     // keeps the stored value
  message.rightEye[static_cast<int>(P::GlowLightness)] = 0.75f;
  CaptureLogger logs;
  ProceduralFace face;
  face.SetFromMessage(message);
  EXPECT_EQ(face.GetFaceAngle(), -7.f);
  EXPECT_EQ(face.GetFaceCenterX(), 4.f);
  EXPECT_EQ(face.GetFaceCenterY(), -2.f);
  EXPECT_EQ(face.GetFaceScaleX(), 0.f);
  EXPECT_EQ(face.GetFaceScaleY(), 1.25f);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleX), 10.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::Lightness), 0.5f);
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::EyeScaleY), 1.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::GlowLightness), 0.75f);  // no fill: all 25 are read
  // Three reports: the negative x scale, the 12 for the left eye and the NaN for the right.
  EXPECT_EQ(logs.Count(kOutOfRange), 3u);
  // The eyes in a message are read in full, so the length check for arrays has nothing to report.
  EXPECT_EQ(logs.Count(kWrongNum), 0u);
}

TEST_F(ProceduralFaceTest, SharedHueSatWrapperFollowsTheFaceColour) {
  const auto wrapper = ProceduralFace::GetHueSatWrapper();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper, ProceduralFace::GetHueSatWrapper());  // one for the process
  // The wrapper was fetched before the colour changes. Callers may hold on to it and still see new
  // values: 0.5 x 255 is cut to 127, and 0.2 x 255 is 51.
  ProceduralFace::SetHue(0.5f);
  ProceduralFace::SetSaturation(0.2f);
  EXPECT_EQ(wrapper->GetHue(), 127);
  EXPECT_EQ(wrapper->GetSaturation(), 51);
  // Images of the full screen size are ready in the wrapper after the setters have run, with no
  // further call.
  EXPECT_TRUE(wrapper->AreImagesCached({96, 184}));
}
