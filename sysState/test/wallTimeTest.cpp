/*
 * Checks WallTime against a kernel clock and a tick clock that the tests move by hand.
 * WallTimeTest puts CountingKernelClock in the kernel's place and the process's timer behind
 * gTickTimeProvider, so a test sets sKernelSynced, advances ticks and reads from sKernelCalls
 * whether an answer was stored or freshly asked. Fake times of day are set through the console
 * functions by name, as a console user would. The kernel hook, tick provider, fake time and TZ
 * variable are process-wide, so whatever a test changes has to be put back before the next one
 * runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "coretech/common/time/baseStationTimer.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/helpers/tickTimeProvider.h"
#include "sysState/sysState.h"
#include "sysState/wallTime.h"
#include "sysStateTestSupport.h"

namespace {

using Drel::Util::LogLevel;
using Drel::Zorvel::SysState;
using Drel::Zorvel::WallTime;
using SysStateTesting::ResetConsoleVar;
using SysStateTesting::SetConsoleVar;

// The process's tick clock, advanced by hand as the main loop would.
class Ticks {
 public:
  // Publishes the starting 100 s at once, so the timer holds a defined time before a test first
  // advances it.
  Ticks() { Advance(0.0); }
  void Advance(double seconds) {
    // Time is summed in whole nanoseconds, and the added 0.5 rounds to the nearest one. Steps of
    // 0.5, 0.49 and 0.01 s therefore add up to exactly 1 s, which the boundary cases rely on.
    _ns += static_cast<uint64_t>(seconds * 1e9 + 0.5);
    Drel::BaseStationTimer::getInstance()->UpdateTime(_ns);
  }
  double Seconds() const { return Drel::BaseStationTimer::getInstance()->GetCurrentTimeInSecondsDouble(); }

 private:
  uint64_t _ns = 100000000000ull;
};

int sKernelCalls = 0;
bool sKernelSynced = false;
// The return value is TIME_OK in both states, so STA_UNSYNC in the status is the only sign of a
// missing synchronisation.
int CountingKernelClock(struct timex* request) {
  ++sKernelCalls;
  request->status = sKernelSynced ? 0 : STA_UNSYNC;
  return TIME_OK;
}

class WallTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A WallTime left by an earlier test would still hold its last check; a new one starts with
    // none, so its first call asks.
    WallTime::removeInstance();
    SysState::SetKernelClockQuery(&CountingKernelClock);
    sKernelCalls = 0;
    sKernelSynced = false;
    _previousTicks = Drel::Util::gTickTimeProvider;
    Drel::Util::gTickTimeProvider = Drel::BaseStationTimer::getInstance();
  }
  void TearDown() override {
    // The provider pointer goes back before the timer it points to is removed, so it is not left
    // dangling.
    Drel::Util::gTickTimeProvider = _previousTicks;
    Drel::BaseStationTimer::removeInstance();
    SysState::SetKernelClockQuery(nullptr);
    WallTime::removeInstance();
    SysState::removeInstance();
    // The fake time is kept outside the WallTime object, so removing the instance does not clear
    // it.
    Call("ClearFakeWallTime", "");
    Drel::Util::sClearErrG();
  }
  // Runs a console function by name and tells whether the call was accepted. The output text is
  // dropped; effects are checked through WallTime and the captured log.
  static bool Call(const char* function, const char* args) {
    char out[512] = {};
    return NativeDrelUtilConsoleCallFunction(function, args, sizeof(out), out) != 0;
  }

  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::CaptureLogger logs;
  Ticks ticks;
  const Drel::Util::ITickTimeProvider* _previousTicks = nullptr;
};

// Each row advances the clock, sets what the kernel would say and then expects an answer with a
// running call count. Where kernelSynced and answer differ, the stored answer was used. With the
// start at 100 s, the checks fall at 100, 101, 3701 and 3702 s.
TEST_F(WallTimeTest, AsksTheKernelOnceASecondUnsyncedAndOnceAnHourSynced) {
  struct Step {
    double advance_s;
    bool kernelSynced;
    bool answer;
    int kernelCalls;  // total so far
  };
  const Step steps[] = {
      {0.0, false, false, 1},     // the first call always asks
      {0.5, true, false, 1},      // 0.5 s later: the stored answer
      {0.49, true, false, 1},     // 0.99 s after the check
      {0.01, true, true, 2},      // 1 s after it: asks, now synchronised
      {1.0, false, true, 2},      // synchronised answers are kept for an hour
      {3598.9, false, true, 2},   // 3599.9 s after the check
      {0.1, false, false, 3},     // 3600 s after it: asks again
      {0.2, true, false, 3},
      {0.8, true, true, 4},
  };
  WallTime* wallTime = WallTime::getInstance();
  for (const auto& step : steps) {
    ticks.Advance(step.advance_s);
    sKernelSynced = step.kernelSynced;
    SCOPED_TRACE(ticks.Seconds());
    EXPECT_EQ(wallTime->IsTimeSynced(), step.answer);
    EXPECT_EQ(sKernelCalls, step.kernelCalls);
  }
}

TEST_F(WallTimeTest, WithoutATickClockEveryCallAsks) {
  // SetUp has saved the earlier provider, so TearDown restores it even though this test sets null.
  Drel::Util::gTickTimeProvider = nullptr;
  WallTime* wallTime = WallTime::getInstance();
  EXPECT_FALSE(wallTime->IsTimeSynced());
  sKernelSynced = true;
  EXPECT_TRUE(wallTime->IsTimeSynced());
  EXPECT_EQ(sKernelCalls, 2);
}

TEST_F(WallTimeTest, AccurateTimesAreRefusedWhileUnsynchronised) {
  WallTime* wallTime = WallTime::getInstance();
  struct tm utc {};
  // The year 42 and the epoch plus 7 s are marker values that no real clock reading would give, so
  // any write by a refused getter shows.
  utc.tm_year = 42;
  struct tm local = utc;
  WallTime::TimePoint point = WallTime::GetEpochTime() + std::chrono::seconds(7);
  EXPECT_FALSE(wallTime->GetUTCTime(utc));
  EXPECT_FALSE(wallTime->GetLocalTime(local));
  EXPECT_FALSE(wallTime->GetTime(point));
  EXPECT_EQ(utc.tm_year, 42) << "left alone";
  EXPECT_EQ(local.tm_year, 42);
  EXPECT_EQ(point, WallTime::GetEpochTime() + std::chrono::seconds(7));

  EXPECT_TRUE(wallTime->GetApproximateUTCTime(utc));
  // tm_year counts from 1900, so 120 means 2020 or later.
  EXPECT_GE(utc.tm_year, 120);

  SetConsoleVar("kFakeWallTimeIsSynced", "1");
  EXPECT_TRUE(wallTime->GetUTCTime(utc));
  EXPECT_TRUE(wallTime->GetTime(point));
  EXPECT_NE(point, WallTime::GetEpochTime() + std::chrono::seconds(7));
  // The one call comes from the first refusal. The other two refusals reuse its answer because the
  // ticks stand still, and the approximate getter does not ask at all.
  EXPECT_EQ(sKernelCalls, 1) << "the fake answer does not ask the kernel";
  ResetConsoleVar("kFakeWallTimeIsSynced");

  // One second ends the life of the stored unsynchronised answer, so the next getter sees the
  // kernel's new state.
  ticks.Advance(1.0);
  sKernelSynced = true;
  EXPECT_TRUE(wallTime->GetLocalTime(local));
}

TEST_F(WallTimeTest, FakeTimeOfDay) {
  WallTime* wallTime = WallTime::getInstance();
  ASSERT_TRUE(Call("SetFakeWallTime24HourUTC", "1830"));
  // The real time is taken on both sides of the call because midnight UTC may pass in between; the
  // fake date must then match one of the two days.
  const time_t before = time(nullptr);
  const time_t fake = std::chrono::system_clock::to_time_t(wallTime->GetApproximateTime());
  const time_t after = time(nullptr);
  struct tm fakeTm {}, beforeTm {}, afterTm {};
  gmtime_r(&fake, &fakeTm);
  gmtime_r(&before, &beforeTm);
  gmtime_r(&after, &afterTm);
  EXPECT_EQ(fakeTm.tm_hour, 18);
  EXPECT_EQ(fakeTm.tm_min, 30);
  EXPECT_EQ(fakeTm.tm_sec, 0);
  EXPECT_TRUE(fakeTm.tm_yday == beforeTm.tm_yday || fakeTm.tm_yday == afterTm.tm_yday) << "today's date";
  EXPECT_TRUE(fakeTm.tm_year == beforeTm.tm_year || fakeTm.tm_year == afterTm.tm_year);

  struct tm utc {};
  ASSERT_TRUE(wallTime->GetApproximateUTCTime(utc));
  EXPECT_EQ(utc.tm_hour, 18);
  EXPECT_EQ(utc.tm_min, 30);

  // 2400 and 99999 exceed the range, 1860 has 60 minutes, and -5 is negative. Each parses as a
  // number, so the refusal shows in the warning and not in the call's result.
  for (const char* invalid : {"2400", "1860", "-5", "99999"}) {
    SCOPED_TRACE(invalid);
    logs.Clear();
    Call("SetFakeWallTime24HourUTC", invalid);
    EXPECT_EQ(logs.Count("WallTime.SetFakeWallTime.InvalidTime", LogLevel::Warning), 1u);
    ASSERT_TRUE(wallTime->GetApproximateUTCTime(utc));
    EXPECT_EQ(utc.tm_hour, 18) << "the previous fake time stays";
    EXPECT_EQ(utc.tm_min, 30);
  }

  // Decimal with leading zeros; a text that is not a number changes nothing.
  ASSERT_TRUE(Call("SetFakeWallTime24HourUTC", "0830"));
  ASSERT_TRUE(wallTime->GetApproximateUTCTime(utc));
  EXPECT_EQ(utc.tm_hour, 8);
  EXPECT_EQ(utc.tm_min, 30);
  for (const char* unparsed : {"08x30", "0x100", "", "\"\""}) {
    SCOPED_TRACE(unparsed);
    EXPECT_FALSE(Call("SetFakeWallTime24HourUTC", unparsed));
    ASSERT_TRUE(wallTime->GetApproximateUTCTime(utc));
    EXPECT_EQ(utc.tm_hour, 8) << "the previous fake time stays";
    EXPECT_EQ(utc.tm_min, 30);
  }

  logs.Clear();
  // Zero is a real setting, midnight, and must not be taken for the cleared state.
  ASSERT_TRUE(Call("SetFakeWallTime24HourUTC", "0"));
  EXPECT_EQ(logs.Count("WallTime.SetFakeWallTime.InvalidTime"), 0u);
  ASSERT_TRUE(wallTime->GetApproximateUTCTime(utc));
  EXPECT_EQ(utc.tm_hour, 0);
  EXPECT_EQ(utc.tm_min, 0);

  ASSERT_TRUE(Call("ClearFakeWallTime", ""));
  const auto now = std::chrono::system_clock::now();
  const auto approximate = wallTime->GetApproximateTime();
  // The two clock readings are taken one after the other, so they are compared with some slack and
  // not for equality.
  EXPECT_LT(std::chrono::abs(approximate - std::chrono::time_point_cast<std::chrono::microseconds>(now)),
            std::chrono::seconds(5));
}

TEST_F(WallTimeTest, SameDayComparesTheLocalDayOfTheYear) {
  const char* oldTz = getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards oldTz
  // only tells an unset variable from an empty one.
  const std::string savedTz = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // Builds a time point from a UTC calendar date. struct tm counts years from 1900 and months from
  // 0, and timegm ignores the TZ variable.
  auto at = [](int year, int month, int day, int hour) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::from_time_t(timegm(&t)));
  };
  const struct {
    WallTime::TimePoint a, b;
    bool same;
  } cases[] = {
      {at(2021, 6, 1, 0), at(2021, 6, 1, 23), true},
      {at(2021, 6, 1, 23), at(2021, 6, 2, 0), false},
      {at(2021, 6, 1, 12), at(2022, 6, 1, 12), true},  // a year apart, the same day of the year
      {WallTime::GetEpochTime(), at(1970, 1, 1, 5), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WallTime::AreTimePointsInSameDay(c.a, c.b), c.same);
  }
  if (oldTz) setenv("TZ", savedTz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// The time zone may change while the process runs: the local hour and the
// same-day answer follow it from the next call on.
TEST_F(WallTimeTest, LocalTimeFollowsATimeZoneChange) {
  const char* oldTz = getenv("TZ");
  const std::string savedTz = oldTz ? oldTz : "";
  WallTime* wallTime = WallTime::getInstance();
  ASSERT_TRUE(Call("SetFakeWallTime24HourUTC", "2230"));
  // 22:30 UTC on some day and 01:30 UTC on the next.
  const WallTime::TimePoint late = wallTime->GetApproximateTime();
  const WallTime::TimePoint earlyNextDay = late + std::chrono::hours(3);

  struct Case {
    const char* zone;
    int hour;
    bool sameDay;
  };
  // POSIX zone offsets are what is added to local time to get UTC, so ZZZ-5 lies five hours ahead:
  // 22:30 and 01:30 UTC become 03:30 and 06:30 on one day. YYY+3 gives 19:30 and 22:30, also one
  // day. The repeated UTC0 checks that a change back is followed too.
  const Case cases[] = {{"UTC0", 22, false}, {"ZZZ-5", 3, true}, {"YYY+3", 19, true}, {"UTC0", 22, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone, 1);  // no tzset() here: the process is not told
    struct tm local {};
    ASSERT_TRUE(wallTime->GetApproximateLocalTime(local));
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, 30);
    EXPECT_EQ(WallTime::AreTimePointsInSameDay(late, earlyNextDay), c.sameDay);
  }
  if (oldTz) setenv("TZ", savedTz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(WallTimeTest, PrintWallTimeToLog) {
  ASSERT_TRUE(Call("PrintWallTimeToLog", ""));
  EXPECT_TRUE(logs.HasText("WallTime.DEBUG.SysState.IsSynced", "no"));
  EXPECT_TRUE(logs.HasText("WallTime.DEBUG.SysState.HasTimezone", "no"));
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(logs.TextOf("WallTime.DEBUG.SysState.UTCTime").rfind("approximate: ", 0), 0u)
      << logs.TextOf("WallTime.DEBUG.SysState.UTCTime");
  EXPECT_EQ(logs.TextOf("WallTime.DEBUG.SysState.LocalTime").rfind("approximate: ", 0), 0u);

  logs.Clear();
  sKernelSynced = true;
  // Two seconds outlast the one-second life of the unsynchronised answer stored by the first
  // print; without them the label would still be approximate.
  ticks.Advance(2.0);
  ASSERT_TRUE(Call("SetFakeWallTime24HourUTC", "1830"));
  ASSERT_TRUE(Call("PrintWallTimeToLog", ""));
  EXPECT_TRUE(logs.HasText("WallTime.DEBUG.SysState.IsSynced", "yes"));
  const std::string utc = logs.TextOf("WallTime.DEBUG.SysState.UTCTime");
  EXPECT_EQ(utc.rfind("accurate: ", 0), 0u) << utc;
  // A fake time of day does not affect the synchronisation answer, so it is printed under the
  // accurate label.
  EXPECT_NE(utc.find("18:30:00"), std::string::npos) << utc;
  for (const auto& log : logs.Logs()) {
    if (log.level == LogLevel::Info) {
      EXPECT_EQ(log.channel, log.eventName);
    }
  }
}

}  // namespace
