// Warnings drawn over the finished face frame: a high temperature, CPU
// throttling, memory pressure and, for animators, the playback time. Each is
// switched by a console variable of "AnimationStreamer.System" or
// "AnimationStreamer".
#pragma once

#include <cstdint>
#include <string>

#include "coretech/vision/image/image.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// What the system overlays show. Only the facts of overlays that are
// switched on are read.
struct FaceOverlayFacts {
  bool showTemperature = false;
  uint32_t temperature_C = 0;
  bool showThrottling = false;
  bool cpuThrottling = false;
  bool showMemory = false;
  uint32_t memoryPressureLevel = 0;
  uint32_t availableMemory_kB = 0;
};

// The facts of the enabled overlays, from SysState.
FaceOverlayFacts ReadFaceOverlayFacts();

// Temperature, throttling and memory marks, each when shown and due.
void DrawSystemOverlays(Vision::ImageRGB565& face, const FaceOverlayFacts& facts);

// When "kShouldDisplayPlaybackTime" is set: the stream time, and the time
// since the animation (re)started when that runs 67 ms or more ahead.
void DrawPlaybackTime(Vision::ImageRGB565& face, uint32_t streamTime_ms, uint32_t sinceStart_ms);

// "s:mmm", e.g. "1:500" for 1500 ms.
std::string FormatPlaybackTime(uint32_t time_ms);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
