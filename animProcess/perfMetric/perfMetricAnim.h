// The loop performance metric of the animation process: per tick the loop's
// timing, the tick's message counts and the streamer's animation time and
// layer count.
#pragma once

#include <cstdint>
#include <memory>

#include "animProcess/perfMetric/perfMetric.h"
#include "drel/util/stats/statsAccumulator.h"

namespace Drel {
namespace Zorvel {

// What a tick of the animation loop shows the metric besides its timing:
// the message pump's counters and the streamer's figures, read after the tick.
struct AnimTickFigures {
  uint32_t animToRobot = 0;
  uint32_t animToEngine = 0;
  uint32_t robotToAnim = 0;
  uint32_t engineToAnim = 0;
  uint32_t animTimeMs = 0;
  uint32_t layerCount = 0;
};

class IAnimTickFiguresSource {
 public:
  virtual ~IAnimTickFiguresSource() = default;
  virtual AnimTickFigures GetTickFigures() const = 0;
};

class PerfMetricAnim : public PerfMetric {
 public:
  PerfMetricAnim();
  ~PerfMetricAnim() override;

  void Init(Util::Data::DataPlatform* dataPlatform, WebService::WebService* webService) override;
  void Update(float duration, float period, float sleepIntended, float sleepActual) override;

  // Not owned; without a source the count columns read 0.
  void SetTickFiguresSource(const IAnimTickFiguresSource* source) { _figures = source; }

 protected:
  void ResetStats() override;
  const FrameTiming* AccumulateFrame(int frameIndex) override;
  const FrameTiming* GetFrame(int frameIndex) const override;
  int PrintFrameColumns(DumpType mode, int frameIndex, int length) override;
  int PrintStatsColumns(DumpType mode, int length, StatsRow row) override;

 private:
  struct FrameAnim {
    FrameTiming timing;
    uint32_t animToRobot;
    uint32_t animToEngine;
    uint32_t robotToAnim;
    uint32_t engineToAnim;
    uint16_t animTimeMs;
    uint16_t layerCount;
  };
  // In printing order.
  enum Column { kRtA = 0, kAtR, kEtA, kAtE, kAnimTime, kLayerCount, kColumnCount };

  std::unique_ptr<FrameAnim[]> _frames;
  Util::Stats::StatsAccumulator _stats[kColumnCount];
  const IAnimTickFiguresSource* _figures = nullptr;
};

}  // namespace Zorvel
}  // namespace Drel
