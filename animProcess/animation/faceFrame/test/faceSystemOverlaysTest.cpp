/*
 * Checks the system and playback-time overlays by drawing them on a black frame and counting or
 * probing raw RGB565 values. Facts are mostly filled in by hand, and one test reads them from a
 * substitute system root. Console variables are shared by the process, so each test that sets one
 * resets it at its end.
 */
#include <gtest/gtest.h>

#include "animProcess/animation/faceFrame/faceSystemOverlays.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleSystem.h"

using namespace Drel::Zorvel::Anim;
using Drel::Vision::ImageRGB565;
using Drel::Vision::PixelRGB565;

namespace {

// Full-strength colours in 5-6-5 packing; yellow is red and green together.
constexpr uint16_t kRed = 0xF800;
constexpr uint16_t kYellow = 0xFFE0;
constexpr uint16_t kGreen = 0x07E0;

ImageRGB565 Blank() {
  ImageRGB565 frame(96, 184);
  frame.FillWith(PixelRGB565(0));
  return frame;
}

int Count(const ImageRGB565& frame, uint16_t value) {
  int count = 0;
  for (int r = 0; r < frame.GetNumRows(); ++r) {
    for (int c = 0; c < frame.GetNumCols(); ++c) {
      count += frame(r, c).GetValue() == value;
    }
  }
  return count;
}

// A failed ASSERT leaves only this helper, not the test that called it.
void SetVariable(const char* name, const char* value) {
  auto* variable = Drel::Util::ConsoleSystem::Instance().FindVariable(name);
  ASSERT_NE(variable, nullptr) << name;
  ASSERT_TRUE(variable->ParseText(value)) << name;
}

// Expects a name that SetVariable has already found.
void ResetVariable(const char* name) { Drel::Util::ConsoleSystem::Instance().FindVariable(name)->ResetToDefault(); }

}  // namespace

TEST(FaceSystemOverlays, TemperatureShowsFromTheThreshold) {
  SetVariable("kThermalAlertTemp_C", "90");
  FaceOverlayFacts facts;
  facts.showTemperature = true;
  // 89 and 90 sit on either side of the limit, which itself counts as hot.
  facts.temperature_C = 89;
  ImageRGB565 frame = Blank();
  DrawSystemOverlays(frame, facts);
  EXPECT_EQ(Count(frame, 0), 96 * 184);

  facts.temperature_C = 90;
  DrawSystemOverlays(frame, facts);
  EXPECT_GT(Count(frame, kRed), 20);
  for (int r = 0; r < 96; ++r) {
    for (int c = 0; c < 184; ++c) {
      if (frame(r, c).GetValue() != 0) {
        // Row 26 allows one row below the baseline.
        ASSERT_LE(r, 26) << "the text stands on the baseline at row 25";
      }
    }
  }
  ResetVariable("kThermalAlertTemp_C");
}

TEST(FaceSystemOverlays, MemoryPressureBoxesAndThrottlingMark) {
  struct Case {
    uint32_t level;
    uint16_t boxColour;
  };
  // Level 0 draws no box, so its expected colour is the black of the blank frame; level 3 looks
  // like level 2.
  const Case cases[] = {{0, 0}, {1, kYellow}, {2, kRed}, {3, kRed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    FaceOverlayFacts facts;
    facts.showMemory = true;
    facts.memoryPressureLevel = c.level;
    // 52200 kB, just under 51 MB. The digits are not read back; the test only sees that they cover
    // part of the box.
    facts.availableMemory_kB = 50 * 1024 + 1000;
    ImageRGB565 frame = Blank();
    DrawSystemOverlays(frame, facts);
    // Opposite corners of a box over columns 154 to 183 and rows 0 to 24, which is 30 x 25 pixels.
    EXPECT_EQ(frame(0, 154).GetValue(), c.boxColour);
    EXPECT_EQ(frame(24, 183).GetValue(), c.boxColour);
    EXPECT_EQ(frame(25, 170).GetValue(), 0) << "the box is 25 rows high";
    EXPECT_EQ(frame(5, 150).GetValue(), 0) << "the box starts at column 154";
    if (c.level > 0) {
      EXPECT_LT(Count(frame, c.boxColour), 30 * 25) << "the megabytes are written in black over it";
    }
  }

  FaceOverlayFacts throttled;
  throttled.showThrottling = true;
  throttled.cpuThrottling = true;
  ImageRGB565 frame = Blank();
  DrawSystemOverlays(frame, throttled);
  // An exact count of 400, so nothing else red may be drawn.
  EXPECT_EQ(Count(frame, kRed), 20 * 20);
}

TEST(FaceSystemOverlays, FactsComeFromSysStateForEnabledOverlaysOnly) {
  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::CaptureLogger logs;
  // With the fake reading on, the expected 95 does not depend on a real sensor.
  SetVariable("kSendFakeCpuTemperature", "1");
  SetVariable("kFakeCpuTemperature_degC", "95");
  SetVariable("kDisplayMemoryPressure", "0");
  const FaceOverlayFacts facts = ReadFaceOverlayFacts();
  EXPECT_TRUE(facts.showTemperature);
  EXPECT_EQ(facts.temperature_C, 95u);
  EXPECT_FALSE(facts.showThrottling) << "off by default";
  EXPECT_FALSE(facts.showMemory);
  for (const char* name : {"kSendFakeCpuTemperature", "kFakeCpuTemperature_degC", "kDisplayMemoryPressure"}) {
    ResetVariable(name);
  }
}

TEST(FaceSystemOverlays, PlaybackTime) {
  EXPECT_EQ(FormatPlaybackTime(1500), "1:500");
  EXPECT_EQ(FormatPlaybackTime(0), "0:000");
  // Seconds don't carry into minutes, and milliseconds are padded to three digits: 61033 is 61 s
  // and 33 ms.
  EXPECT_EQ(FormatPlaybackTime(61033), "61:033");

  ImageRGB565 frame = Blank();
  DrawPlaybackTime(frame, 1500, 1500);
  EXPECT_EQ(Count(frame, 0), 96 * 184) << "off by default";

  SetVariable("kShouldDisplayPlaybackTime", "1");
  // 66 ms behind is still on time and green; 67 ms, below, is late and red.
  DrawPlaybackTime(frame, 1500, 1566);
  EXPECT_GT(Count(frame, kGreen), 10);
  EXPECT_EQ(Count(frame, kRed), 0);

  // A fresh frame, so the green text already drawn can't be counted here.
  ImageRGB565 late = Blank();
  DrawPlaybackTime(late, 1500, 1567);
  EXPECT_GT(Count(late, kRed), Count(frame, kGreen)) << "the late text also shows the elapsed time";
  EXPECT_EQ(Count(late, kGreen), 0);
  ResetVariable("kShouldDisplayPlaybackTime");
}
