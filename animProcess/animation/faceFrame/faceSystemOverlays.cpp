/*
 * Gathers system readings into a plain struct and draws warnings from it onto the face frame.
 * Reading and drawing are separate steps, so the drawing of the system marks needs no SysState.
 * The streamer calls these after gamma and capture, so the marks keep their own colours and are
 * not in the captured frame; the playback time is drawn last, over the others.
 */
#include "animProcess/animation/faceFrame/faceSystemOverlays.h"

#include <cstdio>

#include "coretech/common/colors/colorRGBA.h"
#include "coretech/common/console/consoleVar.h"
#include "sysState/sysState.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

CONSOLE_VAR(bool, kDisplayHighTemperature, "AnimationStreamer.System", true);
CONSOLE_VAR_RANGED(uint32_t, kThermalAlertTemp_C, "AnimationStreamer.System", 90, 0, 4294967295u);
CONSOLE_VAR(bool, kDisplayCPUThrottling, "AnimationStreamer.System", false);
CONSOLE_VAR(bool, kDisplayMemoryPressure, "AnimationStreamer.System", true);
CONSOLE_VAR(bool, kShouldDisplayPlaybackTime, "AnimationStreamer", false);

namespace {
// A late animation: the tick clock has run this far past the stream time.
constexpr uint32_t kLateAnimation_ms = 67;
}  // namespace

FaceOverlayFacts ReadFaceOverlayFacts() {
  FaceOverlayFacts facts;
  SysState& state = *SysState::getInstance();
  if (kDisplayHighTemperature) {
    facts.showTemperature = true;
    facts.temperature_C = state.GetTemperature_C();
  }
  if (kDisplayCPUThrottling) {
    facts.showThrottling = true;
    facts.cpuThrottling = state.IsCPUThrottling();
  }
  if (kDisplayMemoryPressure) {
    SysState::MemoryInfo info;
    state.GetMemoryInfo(info);
    facts.showMemory = true;
    facts.memoryPressureLevel = info.pressureLevel;
    facts.availableMemory_kB = info.availMem_kB;
  }
  return facts;
}

void DrawSystemOverlays(Vision::ImageRGB565& face, const FaceOverlayFacts& facts) {
  // The limit itself counts: with the default of 90, a reading of 90 is drawn and 89 is not.
  if (facts.showTemperature && facts.temperature_C >= kThermalAlertTemp_C) {
    face.DrawText(Point2f(25.f, 25.f), std::to_string(facts.temperature_C) + "C", NamedColors::RED, 1.0f, false, 1,
                  false);
  }
  if (facts.showThrottling && facts.cpuThrottling) {
    face.DrawFilledRect(Rectangle<float>(0.f, 0.f, 20.f, 20.f), NamedColors::RED);
  }
  if (facts.showMemory && facts.memoryPressureLevel >= 1) {
    // Level 1 is yellow, and 2 or higher is red.
    const ColorRGBA& colour = facts.memoryPressureLevel == 1 ? NamedColors::YELLOW : NamedColors::RED;
    face.DrawFilledRect(Rectangle<float>(154.f, 0.f, 30.f, 25.f), colour);
    // Whole megabytes, rounded down: 204799 kB shows as 199. The x of 169 is the middle of the
    // box, 154 + 30 / 2.
    face.DrawText(Point2f(169.f, 20.f), std::to_string(facts.availableMemory_kB / 1024), NamedColors::BLACK, 0.55f,
                  false, 1, true);
  }
}

std::string FormatPlaybackTime(uint32_t time_ms) {
  // The largest time, 4294967295 ms, gives "4294967:295", 11 characters and the terminator, so 32
  // bytes do not cut it.
  char text[32];
  std::snprintf(text, sizeof(text), "%u:%03u", time_ms / 1000, time_ms % 1000);
  return text;
}

void DrawPlaybackTime(Vision::ImageRGB565& face, uint32_t streamTime_ms, uint32_t sinceStart_ms) {
  if (!kShouldDisplayPlaybackTime) {
    return;
  }
  std::string text = FormatPlaybackTime(streamTime_ms);
  // The first test keeps the unsigned subtraction from wrapping when the stream is ahead of the
  // clock. At stream time 1500, a clock of 1566 stays green as "1:500", while 1567 turns red as
  // "1:500/1:567".
  const bool late = sinceStart_ms >= streamTime_ms && sinceStart_ms - streamTime_ms >= kLateAnimation_ms;
  if (late) {
    text += "/" + FormatPlaybackTime(sinceStart_ms);
  }
  face.DrawText(Point2f(20.f, 20.f), text, late ? NamedColors::RED : NamedColors::GREEN, 0.5f, false, 1, false);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
