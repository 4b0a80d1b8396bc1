#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "coretech/common/time/baseStationTimer.h"

using Drel::BaseStationTimer;

namespace {
// Each test starts from a fresh clock and leaves none behind.
struct FreshClock {
  FreshClock() { BaseStationTimer::removeInstance(); }
  ~FreshClock() { BaseStationTimer::removeInstance(); }
  BaseStationTimer& operator*() const { return *BaseStationTimer::getInstance(); }
  BaseStationTimer* operator->() const { return BaseStationTimer::getInstance(); }
};
}  // namespace

TEST(BaseStationTimer, AllZeroBeforeFirstUpdateAndAfterRemoval) {
  FreshClock clock;
  EXPECT_EQ(clock->GetCurrentTimeInSeconds(), 0.0f);
  EXPECT_EQ(clock->GetCurrentTimeInSecondsDouble(), 0.0);
  EXPECT_EQ(clock->GetCurrentTimeInNanoSeconds(), 0u);
  EXPECT_EQ(clock->GetCurrentTimeStamp(), 0u);
  EXPECT_EQ(clock->GetTickCount(), 0u);
  EXPECT_EQ(BaseStationTimer::getInstance(), BaseStationTimer::getInstance());

  clock->UpdateTime(5000000000ull);
  BaseStationTimer::removeInstance();
  BaseStationTimer::removeInstance();  // no instance: nothing to do
  EXPECT_EQ(clock->GetCurrentTimeInNanoSeconds(), 0u);
  EXPECT_EQ(clock->GetCurrentTimeStamp(), 0u);
  EXPECT_EQ(clock->GetTickCount(), 0u);
}

TEST(BaseStationTimer, UnitsForAGivenLoopTime) {
  FreshClock clock;
  struct Case {
    uint64_t ns;
    double seconds;
    uint32_t stamp;
  } cases[] = {
      {1500000000ull, 1.5, 1500},
      {999999ull, 0.000999999, 0},    // truncated
      {1001000000ull, 1.001, 1001},   // not 1000 through rounding of the seconds
      {33000000ull, 0.033, 33},
      {4294967295000000ull, 4294967.295, 4294967295u},
      {4294967296000000ull, 4294967.296, std::numeric_limits<uint32_t>::max()},  // stays at the top
      {std::numeric_limits<uint64_t>::max(), 18446744073.709553, std::numeric_limits<uint32_t>::max()},
  };
  size_t ticks = 0;
  for (const Case& c : cases) {
    clock->UpdateTime(c.ns);
    ++ticks;
    EXPECT_EQ(clock->GetCurrentTimeInNanoSeconds(), c.ns);
    EXPECT_DOUBLE_EQ(clock->GetCurrentTimeInSecondsDouble(), c.seconds) << c.ns;
    EXPECT_EQ(clock->GetCurrentTimeInSeconds(), static_cast<float>(clock->GetCurrentTimeInSecondsDouble()));
    EXPECT_EQ(clock->GetCurrentTimeStamp(), c.stamp) << c.ns;
    EXPECT_EQ(clock->GetTickCount(), ticks);
  }
}

TEST(BaseStationTimer, IsTheUtilityLibrarysTickTimeProvider) {
  FreshClock clock;
  const Drel::Util::ITickTimeProvider* saved = Drel::Util::gTickTimeProvider;
  Drel::Util::gTickTimeProvider = &*clock;
  clock->UpdateTime(2250000000ull);
  clock->UpdateTime(2500000000ull);
  EXPECT_EQ(Drel::Util::gTickTimeProvider->GetTickCount(), 2u);
  EXPECT_EQ(Drel::Util::gTickTimeProvider->GetTickTimeInNanoseconds(), 2500000000ull);
  EXPECT_EQ(Drel::Util::gTickTimeProvider->GetTickTimeInSeconds(), 2.5);
  Drel::Util::gTickTimeProvider = saved;
}

// The main thread writes once per tick while others read. Every value a reader
// sees must be one that was written whole, and time never runs backward.
TEST(BaseStationTimer, ReadersOnOtherThreadsSeeWholeMonotonicValues) {
  FreshClock clock;
  BaseStationTimer* timer = &*clock;
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  auto reader = [&] {
    uint64_t lastNs = 0;
    uint32_t lastStamp = 0;
    size_t lastTicks = 0;
    double lastSeconds = 0.0;
    while (!done.load()) {
      const size_t ticks = timer->GetTickCount();
      const uint64_t ns = timer->GetCurrentTimeInNanoSeconds();
      const uint32_t stamp = timer->GetCurrentTimeStamp();
      const double seconds = timer->GetCurrentTimeInSecondsDouble();
      // The writer only uses whole 33 ms steps with the top bits set, so a
      // torn 64-bit value would not be a multiple of the step.
      if (ns < lastNs || stamp < lastStamp || ticks < lastTicks || ns % 33000000ull != 0 || seconds < lastSeconds) {
        faults.fetch_add(1);
      }
      lastNs = ns;
      lastStamp = stamp;
      lastTicks = ticks;
      lastSeconds = seconds;
    }
  };
  std::thread a(reader), b(reader);
  const uint64_t base = 33000000ull * 100000000000ull;  // high bits set
  for (uint64_t tick = 1; tick <= 20000; ++tick) {
    timer->UpdateTime(base + tick * 33000000ull);
  }
  done = true;
  a.join();
  b.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(timer->GetTickCount(), 20000u);
}
