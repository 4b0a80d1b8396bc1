/*
 * Stores one frame per tick in a ring and formats it for the dumps of the base class. Update asks
 * BeginFrame for a slot, fills it with the timings and integer figures, and hands over to
 * EndFrame. During a dump the base calls back here to add each frame to the statistics and to
 * append the integer columns after its own. Init must come first, since it creates the ring.
 */
#include "animProcess/perfMetric/perfMetricAnim.h"

#include <algorithm>
#include <cstdio>

namespace Drel {
namespace Zorvel {

// The column order must match both Print methods. The CSV headers begin with two empty cells,
// above the clock and frame number.
PerfMetricAnim::PerfMetricAnim() {
  SetHeaders("                       Anim     Anim    Sleep    Sleep     Over      RtA   AtR   EtA   AtE  Anim Layer",
             "                   Duration     Freq Intended   Actual    Sleep    Count Count Count Count  Time Count",
             "", ",,Anim,Anim,Sleep,Sleep,Over,RtA,AtR,EtA,AtE,Anim,Layer",
             ",,Duration,Freq,Intended,Actual,Sleep,Count,Count,Count,Count,Time,Count", "");
}

// The dump inside FinishRecording needs this class's overrides and ring, both gone once the base
// destructor runs.
PerfMetricAnim::~PerfMetricAnim() {
  if (_frames) FinishRecording();
}

void PerfMetricAnim::Init(Util::Data::DataPlatform* dataPlatform, WebService::WebService* webService) {
  _frames.reset(new FrameAnim[kNumFramesInBuffer]());
  SetFileNameSuffix("Anim");
  InitBase(dataPlatform, webService);
}

void PerfMetricAnim::Update(float duration, float period, float sleepIntended, float sleepActual) {
  const int index = _frames ? BeginFrame() : -1;
  if (index >= 0) {
    FrameAnim& frame = _frames[index];
    frame.timing = {duration, period, sleepIntended, sleepActual};
    const AnimTickFigures figures = _figures != nullptr ? _figures->GetTickFigures() : AnimTickFigures();
    frame.animToRobot = figures.animToRobot;
    frame.animToEngine = figures.animToEngine;
    frame.robotToAnim = figures.robotToAnim;
    frame.engineToAnim = figures.engineToAnim;
    frame.animTimeMs = static_cast<uint16_t>(figures.animTimeMs);
    frame.layerCount = static_cast<uint16_t>(figures.layerCount);
  }
  // Runs even when nothing was recorded, because waits count down here: "waitticks30&start" must
  // get past its wait.
  if (_frames) EndFrame();
}

void PerfMetricAnim::ResetStats() {
  for (auto& stats : _stats) stats.Clear();
}

// Adds to the statistics on every call, so a dump needs ResetStats first and one call per frame.
const PerfMetric::FrameTiming* PerfMetricAnim::AccumulateFrame(int frameIndex) {
  const FrameAnim& frame = _frames[frameIndex];
  _stats[kRtA] += frame.robotToAnim;
  _stats[kAtR] += frame.animToRobot;
  _stats[kEtA] += frame.engineToAnim;
  _stats[kAtE] += frame.animToEngine;
  _stats[kAnimTime] += frame.animTimeMs;
  _stats[kLayerCount] += frame.layerCount;
  return &frame.timing;
}

const PerfMetric::FrameTiming* PerfMetricAnim::GetFrame(int frameIndex) const { return &_frames[frameIndex].timing; }

int PerfMetricAnim::PrintFrameColumns(DumpType mode, int frameIndex, int length) {
  const FrameAnim& frame = _frames[frameIndex];
  // At length 100 there is room for 412 characters, closing zero included, so at most 411 are
  // added and returned, even if the row was cut.
  const int room = static_cast<int>(kLineBufferSize) - length;
  const int added = snprintf(LineBuffer() + length, static_cast<size_t>(room),
                             mode == DT_FILE_CSV ? ",%i,%i,%i,%i,%i,%i\n" : "    %5i %5i %5i %5i %5i %5i\n",
                             static_cast<int>(frame.robotToAnim), static_cast<int>(frame.animToRobot),
                             static_cast<int>(frame.engineToAnim), static_cast<int>(frame.animToEngine),
                             static_cast<int>(frame.animTimeMs), static_cast<int>(frame.layerCount));
  return std::min(added, room - 1);
}

// Keeps the column order of PrintFrameColumns, so each statistic stands below its frames.
int PerfMetricAnim::PrintStatsColumns(DumpType mode, int length, StatsRow row) {
  double values[kColumnCount];
  for (int column = 0; column < kColumnCount; ++column) values[column] = StatsRowValue(_stats[column], row);
  const int room = static_cast<int>(kLineBufferSize) - length;
  const int added = snprintf(LineBuffer() + length, static_cast<size_t>(room),
                             mode == DT_FILE_CSV ? ",%.1f,%.1f,%.1f,%.1f,%.0f,%.0f\n"
                                                 : "    %5.1f %5.1f %5.1f %5.1f %5.0f %5.0f\n",
                             values[kRtA], values[kAtR], values[kEtA], values[kAtE], values[kAnimTime],
                             values[kLayerCount]);
  return std::min(added, room - 1);
}

}  // namespace Zorvel
}  // namespace Drel
