/*
 * Feeds short series to an accumulator and compares its running figures with values worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include "drel/util/stats/statsAccumulator.h"

using Drel::Util::Stats::StatsAccumulator;

TEST(StatsAccumulatorTest, RunningFiguresMatchTheDirectFormulas) {
  StatsAccumulator stats;
  EXPECT_EQ(0.0, stats.GetStd());
  for (double x : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) stats += x;
  EXPECT_DOUBLE_EQ(40.0, stats.GetSum());
  EXPECT_DOUBLE_EQ(8.0, stats.GetCount());
  EXPECT_DOUBLE_EQ(5.0, stats.GetMean());
  // The squared distances from 5 add up to 32; 32 / 8 = 4, so the divisor is the full count, not
  // one less.
  EXPECT_DOUBLE_EQ(2.0, stats.GetStd());
  EXPECT_DOUBLE_EQ(2.0, stats.GetMin());
  EXPECT_DOUBLE_EQ(9.0, stats.GetMax());
}

TEST(StatsAccumulatorTest, LargeOffsetDoesNotSwallowTheSpread) {
  // The naive sum of squares loses the spread of values this far from zero.
  StatsAccumulator stats;
  for (double x : {1e9 + 4.0, 1e9 + 7.0, 1e9 + 13.0, 1e9 + 16.0}) stats += x;
  // Distances from the mean are -6, -3, 3 and 6: 90 / 4 = 22.5, whose root is 4.7434.
  EXPECT_NEAR(4.7434, stats.GetStd(), 1e-4);
  stats.Clear();
  EXPECT_EQ(0.0, stats.GetCount());
  stats += -3.0;
  // A maximum restarted at 0 would hide the -3.
  EXPECT_EQ(-3.0, stats.GetMax());
  EXPECT_EQ(-3.0, stats.GetMin());
}
