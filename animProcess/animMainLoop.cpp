/*
 * Runs one update per period, sleeps until the period's deadline and reports how long the tick
 * really took. Run reads the injected clock after the update and again after the sleep, and this
 * last reading starts the next tick, so no time between ticks goes uncounted. A stop request is
 * looked at before the first tick and at the end of a tick, while a nonzero update result ends the
 * loop at once, without sleep or report.
 */
#include "animProcess/animMainLoop.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "drel/trace/drelUstTp.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

int64_t SteadyAnimLoopClock::Now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyAnimLoopClock::SleepFor_us(int64_t duration_us) {
  // Longest sleep whose nanosecond count still fits; a longer one is clamped, because the
  // multiplication would overflow.
  constexpr int64_t kMax_us = std::numeric_limits<int64_t>::max() / 1000;
  const int64_t duration_ns = duration_us > kMax_us ? std::numeric_limits<int64_t>::max() : duration_us * 1000;
  std::this_thread::sleep_for(std::chrono::nanoseconds(duration_ns));
}

AnimMainLoop::AnimMainLoop(IAnimLoopClock& clock, UpdateFunction update, TickPerformanceFunction tickPerformance)
    : _clock(clock), _update(std::move(update)), _tickPerformance(std::move(tickPerformance)) {}

namespace {
void LogShutdownOnSignal(const std::atomic<int>& stopSignal) {
  LOG_INFO("MoxetAnimMain", "MoxetAnimMain.Shutdown", "Shutdown on signal %d", stopSignal.load());
}
}  // namespace

int AnimMainLoop::Run(const std::atomic<bool>& stopRequested, const std::atomic<int>& stopSignal) {
  const int64_t start_ns = _clock.Now_ns();
  if (stopRequested.load()) {
    LogShutdownOnSignal(stopSignal);
    return 0;
  }
  int64_t tickStart_ns = start_ns;
  int64_t deadline_ns = start_ns + kTickPeriod_ns;

  while (true) {
    // Rounded, not truncated, on the way back from seconds, so that whole
    // nanosecond counts survive the trip.
    const double loopTime_s = static_cast<double>(tickStart_ns - start_ns) / 1e9;
    const int result = _update(static_cast<uint64_t>(std::llround(loopTime_s * 1e9)));
    if (result != 0) {
      LOG_WARNING("MoxetAnimMain.main.UpdateFailed", "Unable to update (result %d)", result);
      return result == kShutdownResult ? 0 : result;
    }

    const int64_t now_ns = _clock.Now_ns();
    const int64_t remaining_ns = deadline_ns - now_ns;
    const int64_t remaining_us = remaining_ns / 1000;
    const int64_t tickDuration_us = (now_ns - tickStart_ns) / 1000;
    // Costs one load and test while no trace records it.
    lttng_ust_tracepoint(drel_ust, qnr_anim_loop_duration, static_cast<long long>(tickDuration_us));

    // Below one whole microsecond there is no sleep: 23,000,000 ns left gives 23000 us, 999 ns or
    // a negative rest gives 0.
    const int64_t plannedSleep_us = remaining_ns > 999 ? remaining_us : 0;
    if (plannedSleep_us >= 1) {
      _clock.SleepFor_us(plannedSleep_us);
    }

    deadline_ns += kTickPeriod_ns;
    // Drops the periods that can't be made up. A first tick ending at 100 ms is 67 ms late, so
    // 67000 / 33000 = 2 periods are skipped and the deadline moves from 33 to 132 ms, still on the
    // grid.
    if (remaining_ns <= -kCatchUpLateness_ns) {
      const int64_t missedPeriods = (-remaining_us) / kCatchUpUnit_us;
      deadline_ns += missedPeriods * kTickPeriod_ns;
    }

    const int64_t after_ns = _clock.Now_ns();
    if (_tickPerformance) {
      _tickPerformance(static_cast<float>(tickDuration_us) * 0.001f,
                       static_cast<float>((after_ns - tickStart_ns) / 1000) * 0.001f,
                       static_cast<float>(plannedSleep_us) * 0.001f,
                       static_cast<float>((after_ns - now_ns) / 1000) * 0.001f);
    }

    if (stopRequested.load()) {
      LogShutdownOnSignal(stopSignal);
      return 0;
    }
    tickStart_ns = after_ns;
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
