#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "animProcess/animMainLoop.h"
#include "drel/testing/captureLogger.h"

using namespace Drel::Zorvel::Anim;

namespace {

constexpr int64_t kMs = 1'000'000;

// A clock that moves only when the loop sleeps or a tick "works".
class ScriptedClock : public IAnimLoopClock {
 public:
  int64_t now_ns = 5'000 * kMs;  // any origin: the loop works relative to its start
  std::vector<int64_t> sleeps_us;

  int64_t Now_ns() override { return now_ns; }
  void SleepFor_us(int64_t duration_us) override {
    sleeps_us.push_back(duration_us);
    now_ns += duration_us * 1000;
  }
};

struct TickPerformance {
  float duration, period, plannedSleep, actualSleep;
};

struct LoopRun {
  int status = -1;
  std::vector<uint64_t> loopTimes_ns;  // argument of each update
  std::vector<int64_t> sleeps_us;
  std::vector<TickPerformance> performance;
};

// Runs the loop with one tick per entry of tickDurations_ns; each tick takes
// that long and returns the matching result (0 when results run out). The
// stop flag is raised during the last tick unless a result ends the loop.
LoopRun RunScript(const std::vector<int64_t>& tickDurations_ns, const std::vector<int>& results = {}) {
  ScriptedClock clock;
  std::atomic<bool> stop{false};
  std::atomic<int> stopSignal{15};
  LoopRun run;
  size_t tick = 0;
  AnimMainLoop loop(
      clock,
      [&](uint64_t loopTime_ns) {
        run.loopTimes_ns.push_back(loopTime_ns);
        EXPECT_LT(tick, tickDurations_ns.size()) << "the loop ran past its script";
        if (tick >= tickDurations_ns.size()) {
          stop = true;
          return 1;
        }
        clock.now_ns += tickDurations_ns[tick];
        const int result = tick < results.size() ? results[tick] : 0;
        if (++tick == tickDurations_ns.size()) stop = true;
        return result;
      },
      [&](float duration, float period, float plannedSleep, float actualSleep) {
        run.performance.push_back({duration, period, plannedSleep, actualSleep});
      });
  run.status = loop.Run(stop, stopSignal);
  run.sleeps_us = clock.sleeps_us;
  return run;
}

TEST(AnimMainLoop, StopBeforeTheFirstTickEndsWithZeroAndNoTick) {
  Drel::Testing::CaptureLogger logs;
  ScriptedClock clock;
  std::atomic<bool> stop{true};
  std::atomic<int> stopSignal{15};
  int updates = 0;
  AnimMainLoop loop(clock, [&](uint64_t) { return ++updates, 0; }, nullptr);
  EXPECT_EQ(loop.Run(stop, stopSignal), 0);
  EXPECT_EQ(updates, 0);
  EXPECT_TRUE(clock.sleeps_us.empty());
  EXPECT_TRUE(logs.HasText("MoxetAnimMain.Shutdown", "Shutdown on signal 15"));
}

TEST(AnimMainLoop, OnTimeTicksSleepToTheGridAndTheFirstUpdateGetsZero) {
  const LoopRun run = RunScript({5 * kMs, 10 * kMs, 33 * kMs - 1000});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.loopTimes_ns.size(), 3u);
  EXPECT_EQ(run.loopTimes_ns[0], 0u);
  EXPECT_EQ(run.loopTimes_ns[1], uint64_t(33 * kMs));
  EXPECT_EQ(run.loopTimes_ns[2], uint64_t(66 * kMs));
  EXPECT_EQ(run.sleeps_us, (std::vector<int64_t>{28'000, 23'000, 1}));
  ASSERT_EQ(run.performance.size(), 3u);
  EXPECT_FLOAT_EQ(run.performance[0].duration, 5.0f);
  EXPECT_FLOAT_EQ(run.performance[0].period, 33.0f);
  EXPECT_FLOAT_EQ(run.performance[0].plannedSleep, 28.0f);
  EXPECT_FLOAT_EQ(run.performance[0].actualSleep, 28.0f);
}

TEST(AnimMainLoop, ALongTickIsFollowedByOneWithoutSleepAndTheGridHolds) {
  const LoopRun run = RunScript({40 * kMs, 1 * kMs, 1 * kMs});
  ASSERT_EQ(run.loopTimes_ns.size(), 3u);
  // The second tick starts right after the first; the third is back on the grid.
  EXPECT_EQ(run.loopTimes_ns[1], uint64_t(40 * kMs));
  EXPECT_EQ(run.loopTimes_ns[2], uint64_t(66 * kMs));
  EXPECT_EQ(run.sleeps_us, (std::vector<int64_t>{25'000, 32'000}));
  EXPECT_FLOAT_EQ(run.performance[0].duration, 40.0f);
  EXPECT_FLOAT_EQ(run.performance[0].plannedSleep, 0.0f);
  EXPECT_FLOAT_EQ(run.performance[0].actualSleep, 0.0f);
  EXPECT_FLOAT_EQ(run.performance[0].period, 40.0f);
}

TEST(AnimMainLoop, LatenessOf66MsOrMoreDropsWholePeriods) {
  struct Case {
    const char* name;
    int64_t lateness_ns;  // how far past its deadline the first tick ends
    std::vector<uint64_t> expectedLoopTimes_us;
  };
  const Case cases[] = {
      // Below the threshold: caught up by ticks without sleep, nothing dropped.
      {"1 ms late", 1 * kMs, {0, 34'000, 66'000}},
      {"just under 66 ms late", 66 * kMs - 1000, {0, 98'999, 99'999, 100'999, 132'000}},
      // 66,000 us / 33,000 = 2 periods dropped beside the regular one.
      {"exactly 66 ms late", 66 * kMs, {0, 99'000, 132'000}},
      {"99 ms late", 99 * kMs, {0, 132'000, 165'000}},
      {"100 ms late", 100 * kMs, {0, 133'000, 165'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> durations{33 * kMs + c.lateness_ns};
    durations.resize(c.expectedLoopTimes_us.size(), 1 * kMs);
    const LoopRun run = RunScript(durations);
    ASSERT_EQ(run.loopTimes_ns.size(), c.expectedLoopTimes_us.size());
    for (size_t i = 0; i < run.loopTimes_ns.size(); ++i) {
      EXPECT_EQ(run.loopTimes_ns[i], c.expectedLoopTimes_us[i] * 1000) << "tick " << i;
    }
  }
}

TEST(AnimMainLoop, SleepsOnlyWhenMoreThan999NsRemain) {
  struct Case {
    int64_t remaining_ns;
    std::vector<int64_t> expectedSleeps_us;  // of the first tick (the second ends late)
  };
  const Case cases[] = {{999, {}}, {1000, {1}}, {1999, {1}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining_ns);
    const LoopRun run = RunScript({33 * kMs - c.remaining_ns, 40 * kMs});
    EXPECT_EQ(run.sleeps_us, c.expectedSleeps_us);
  }
}

TEST(AnimMainLoop, AFailingUpdateEndsTheLoopWithItsStatus) {
  struct Case {
    int result;
    int expectedStatus;
  };
  const Case cases[] = {{16, 0}, {1, 1}, {6, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Drel::Testing::CaptureLogger logs;
    // The failure comes on the second tick; the third is never run.
    const LoopRun run = RunScript({1 * kMs, 1 * kMs, 1 * kMs}, {0, c.result, 0});
    EXPECT_EQ(run.status, c.expectedStatus);
    EXPECT_EQ(run.loopTimes_ns.size(), 2u);
    EXPECT_EQ(run.performance.size(), 1u);
    EXPECT_TRUE(logs.HasText("MoxetAnimMain.main.UpdateFailed", "Unable to update (result " +
                                                                    std::to_string(c.result) + ")"));
    EXPECT_EQ(logs.Count("MoxetAnimMain.Shutdown"), 0u);
  }
}

}  // namespace
