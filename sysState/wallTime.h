// Calendar time with an answer to whether it can be trusted: the accurate
// getters refuse while the kernel clock is not synchronised, the approximate
// ones always answer. The synchronisation state is asked of the kernel at
// most once a second while unsynchronised and once an hour while
// synchronised, measured on the process's tick clock
// (Drel::Util::gTickTimeProvider); a process without one asks on every call.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>

#include "drel/util/helpers/dynamicSingleton.h"

namespace Drel {
namespace Zorvel {

class WallTime : public Util::DynamicSingleton<WallTime> {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

  bool IsTimeSynced();

  // False, leaving the record alone, while the clock is not synchronised.
  bool GetUTCTime(struct tm& utcTime);
  bool GetLocalTime(struct tm& localTime);
  bool GetTime(TimePoint& time);

  bool GetApproximateUTCTime(struct tm& utcTime);
  bool GetApproximateLocalTime(struct tm& localTime);
  // The system clock, or today's UTC date at the fake time of day while the
  // console has set one.
  TimePoint GetApproximateTime();

  static TimePoint GetEpochTime() { return TimePoint(); }
  // Compared by local day of the year only; true when either cannot be broken down.
  static bool AreTimePointsInSameDay(const TimePoint& a, const TimePoint& b);

  ~WallTime() override = default;

 protected:
  WallTime() = default;

 private:
  friend class Util::DynamicSingleton<WallTime>;

  std::atomic<double> _lastSyncCheck_s{-1.0};
  std::atomic<bool> _isSynced{false};
};

}  // namespace Zorvel
}  // namespace Drel
