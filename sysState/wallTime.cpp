/*
 * Turns the system clock, or a fake time of day set from the console, into UTC and local calendar
 * records. GetApproximateTime is the one source of the current time, the approximate getters break
 * its result down, and the accurate getters put IsTimeSynced in front of them. IsTimeSynced stores
 * the last answer and its tick time in the WallTime object. The fake time is a file-wide atomic
 * written by the console functions, so it applies to any WallTime instance and outlives its
 * removal.
 */
#include "sysState/wallTime.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "drel/util/console/consoleInterface.h"
#include "drel/util/helpers/tickTimeProvider.h"
#include "drel/util/logging/logging.h"
#include "coretech/common/console/consoleVar.h"
#include "sysState/sysState.h"

// While set, IsTimeSynced returns before reading or changing the stored check, so clearing it
// brings back the earlier state.
CONSOLE_VAR(bool, kFakeWallTimeIsSynced, "WallTime", false);

namespace Drel {
namespace Zorvel {
namespace {

// Bounds how long a stored "not synchronised" may hide a clock that has since been set.
constexpr double kUnsyncedRecheck_s = 1.0;
// The price of the long interval is that a lost synchronisation can go unnoticed for up to an
// hour.
constexpr double kSyncedRecheck_s = 3600.0;

// Hours times 100 plus minutes, UTC; -1 is none.
std::atomic<int32_t> sFakeTimeOfDay{-1};

// asctime_r ends its text with a newline, which is stripped to keep the log entry on one line. A
// failed conversion gives an empty string.
std::string AsText(const struct tm& time) {
  char text[64] = {};
  if (asctime_r(&time, text) == nullptr) return {};
  std::string result(text);
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

// The first entry asks SysState directly, while the accurate and approximate labels follow
// WallTime's stored answer, so the two may disagree until the next recheck.
void PrintWallTimeToLog(Util::ConsoleFunctionContextRef) {
  SysState* sysState = SysState::getInstance();
  LOG_INFO("WallTime.DEBUG.SysState.IsSynced", "WallTime.DEBUG.SysState.IsSynced", "%s",
           sysState->IsWallTimeSynced() ? "yes" : "no");
  LOG_INFO("WallTime.DEBUG.SysState.HasTimezone", "WallTime.DEBUG.SysState.HasTimezone", "%s",
           sysState->HasTimezone() ? "yes" : "no");

  WallTime* wallTime = WallTime::getInstance();
  struct tm time {};
  const char* label = "accurate";
  bool ok = wallTime->IsTimeSynced() && wallTime->GetApproximateUTCTime(time);
  if (!ok) {
    label = "approximate";
    ok = wallTime->GetApproximateUTCTime(time);
  }
  if (ok) {
    LOG_INFO("WallTime.DEBUG.SysState.UTCTime", "WallTime.DEBUG.SysState.UTCTime", "%s: %s", label,
             AsText(time).c_str());
  } else {
    LOG_WARNING("WallTime.DEBUG.SysState.UTCTime.FAIL", "could not get time");
  }

  label = "accurate";
  ok = wallTime->IsTimeSynced() && wallTime->GetApproximateLocalTime(time);
  if (!ok) {
    label = "approximate";
    ok = wallTime->GetApproximateLocalTime(time);
  }
  if (ok) {
    LOG_INFO("WallTime.DEBUG.SysState.LocalTime", "WallTime.DEBUG.SysState.LocalTime", "%s: %s", label,
             AsText(time).c_str());
  } else {
    LOG_WARNING("WallTime.DEBUG.SysState.LocalTime.FAIL", "could not get time");
  }
}

void SetFakeWallTime24HourUTC(Util::ConsoleFunctionContextRef context) {
  const int32_t fakeTime = Util::ConsoleArg_Get_Int32(context, "fakeTime");
  // The cast turns negatives into huge values, so one comparison covers both ends: -5 becomes
  // 4294967291. The remainder then checks the minutes: 1860 leaves 60 and is refused, and 2359 is
  // the highest time accepted.
  if (static_cast<uint32_t>(fakeTime) > 2399 || fakeTime % 100 > 59) {
    LOG_WARNING("WallTime.SetFakeWallTime.InvalidTime", "time %d is invalid, set in 24 hour format in UTC (e.g. 1830)",
                fakeTime);
    return;
  }
  sFakeTimeOfDay.store(fakeTime);
}

void ClearFakeWallTime(Util::ConsoleFunctionContextRef) { sFakeTimeOfDay.store(-1); }

Util::IConsoleFunction sPrintWallTimeToLog("PrintWallTimeToLog", PrintWallTimeToLog, "WallTime", "");
// The parameter name given here is the one SetFakeWallTime24HourUTC looks up, so the two must
// change together.
Util::IConsoleFunction sSetFakeWallTime("SetFakeWallTime24HourUTC", SetFakeWallTime24HourUTC, "WallTime",
                                        "int fakeTime");
Util::IConsoleFunction sClearFakeWallTime("ClearFakeWallTime", ClearFakeWallTime, "WallTime", "");

}  // namespace

bool WallTime::IsTimeSynced() {
  if (kFakeWallTimeIsSynced) {
    return true;
  }
  const Util::ITickTimeProvider* tickTime = Util::gTickTimeProvider;
  if (tickTime == nullptr) {
    // No tick clock to space the checks on: every answer comes from the kernel.
    const bool synced = SysState::getInstance()->IsWallTimeSynced();
    // Only the answer is stored; without a tick clock there is no time to stamp the check with.
    _isSynced.store(synced);
    return synced;
  }
  const double now_s = tickTime->GetTickTimeInSeconds();
  const double lastCheck_s = _lastSyncCheck_s.load();
  const bool synced = _isSynced.load();
  // A negative check time means no check yet, so the first call asks. The last answer picks the
  // interval: after an unsynchronised check at 100 s, 100.99 s reuses it and 101 s asks again.
  if (lastCheck_s >= 0.0 && now_s < lastCheck_s + (synced ? kSyncedRecheck_s : kUnsyncedRecheck_s)) {
    return synced;
  }
  const bool nowSynced = SysState::getInstance()->IsWallTimeSynced();
  // The answer is stored before its time, and readers load them in the opposite order, so a thread
  // that sees the new check time also sees the new answer.
  _isSynced.store(nowSynced);
  _lastSyncCheck_s.store(now_s);
  return nowSynced;
}

bool WallTime::GetUTCTime(struct tm& utcTime) { return IsTimeSynced() && GetApproximateUTCTime(utcTime); }

bool WallTime::GetLocalTime(struct tm& localTime) { return IsTimeSynced() && GetApproximateLocalTime(localTime); }

bool WallTime::GetTime(TimePoint& time) {
  if (!IsTimeSynced()) {
    return false;
  }
  time = GetApproximateTime();
  return true;
}

bool WallTime::GetApproximateUTCTime(struct tm& utcTime) {
  const time_t seconds = std::chrono::system_clock::to_time_t(GetApproximateTime());
  struct tm result {};
  // The conversion goes into a local record, so a failure leaves the caller's untouched.
  if (gmtime_r(&seconds, &result) == nullptr) {
    LOG_ERROR("WallTime.UTC.Invalid", "gmtime returned null. Error: %s", strerror(errno));
    return false;
  }
  utcTime = result;
  return true;
}

bool WallTime::GetApproximateLocalTime(struct tm& localTime) {
  const time_t seconds = std::chrono::system_clock::to_time_t(GetApproximateTime());
  struct tm result {};
  // localtime_r does not look at the time zone again by itself; the zone
  // may have been changed while the process runs.
  tzset();
  if (localtime_r(&seconds, &result) == nullptr) {
    LOG_ERROR("WallTime.Local.Invalid", "localtime returned null. Error: %s", strerror(errno));
    return false;
  }
  localTime = result;
  return true;
}

WallTime::TimePoint WallTime::GetApproximateTime() {
  // Loaded once, so hour and minute come from the same setting even if the console changes it
  // meanwhile.
  const int32_t fake = sFakeTimeOfDay.load();
  if (fake < 0) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
  const time_t now = time(nullptr);
  struct tm today {};
  gmtime_r(&now, &today);
  // 1830 splits into hour 18 and minute 30. With seconds at zero the fake time stands still, and
  // moves on by a day only when the UTC date changes.
  today.tm_hour = fake / 100;
  today.tm_min = fake % 100;
  today.tm_sec = 0;
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::from_time_t(timegm(&today)));
}

bool WallTime::AreTimePointsInSameDay(const TimePoint& a, const TimePoint& b) {
  const time_t secondsA = std::chrono::system_clock::to_time_t(a);
  const time_t secondsB = std::chrono::system_clock::to_time_t(b);
  struct tm localA {}, localB {};
  tzset();
  if (localtime_r(&secondsA, &localA) == nullptr) {
    LOG_ERROR("WallTime.AreTimePointsInSameDay.NoLocalTime.ArgA", "Cant get local time for first argument");
    return true;
  }
  if (localtime_r(&secondsB, &localB) == nullptr) {
    LOG_ERROR("WallTime.AreTimePointsInSameDay.NoLocalTime.ArgB", "Cant get local time for second argument");
    return true;
  }
  // 1 June is day 151 in both 2021 and 2022, so those dates match; in the leap year 2020 it is day
  // 152.
  return localA.tm_yday == localB.tm_yday;
}

}  // namespace Zorvel
}  // namespace Drel
