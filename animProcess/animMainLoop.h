// The fixed-period loop of qnr-anim: one update every 33 ms on the steady
// clock, deadlines on a fixed grid, overruns caught up by ticks without
// sleep, and whole periods dropped once a tick ends 66 ms or more late.
// The clock and the sleep are injected so the timing can be driven by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace Drel {
namespace Zorvel {
namespace Anim {

class IAnimLoopClock {
 public:
  virtual ~IAnimLoopClock() = default;
  // Steady clock, nanoseconds.
  virtual int64_t Now_ns() = 0;
  virtual void SleepFor_us(int64_t duration_us) = 0;
};

class SteadyAnimLoopClock : public IAnimLoopClock {
 public:
  int64_t Now_ns() override;
  void SleepFor_us(int64_t duration_us) override;
};

class AnimMainLoop {
 public:
  static constexpr int64_t kTickPeriod_ns = 33'000'000;
  static constexpr int64_t kCatchUpLateness_ns = 66'000'000;
  static constexpr int64_t kCatchUpUnit_us = 33'000;
  static constexpr int kShutdownResult = 16;

  // Time since the loop began; the tick's result (0 to go on).
  using UpdateFunction = std::function<int(uint64_t loopTime_ns)>;
  // Duration, period, planned and actual sleep of one tick, in milliseconds.
  using TickPerformanceFunction = std::function<void(float, float, float, float)>;

  AnimMainLoop(IAnimLoopClock& clock, UpdateFunction update, TickPerformanceFunction tickPerformance);

  // Runs until stopRequested is seen (before the first tick or after any
  // tick) or an update fails. Returns the exit status: 0 for a stop or the
  // shutdown result, else the failing result.
  int Run(const std::atomic<bool>& stopRequested, const std::atomic<int>& stopSignal);

 private:
  IAnimLoopClock& _clock;
  UpdateFunction _update;
  TickPerformanceFunction _tickPerformance;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
