/*
 * Feeds made-up direction samples into a MicImmediateDirection and checks its two answers: the
 * most frequent direction among the last 75 samples, and the newest sample. The dominant cases are
 * table-driven, one fresh history per row, while the latest-sample test pushes 100 samples so that
 * the history wraps. Direction 12 stands for "none" and is what an empty history reports.
 */
#include "animProcess/micData/micImmediateDirection.h"

#include <gtest/gtest.h>

#include <vector>

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

DirectionSample Sample(uint16_t direction) {
  DirectionSample sample{};
  sample.direction = direction;
  // Tying the confidence to the direction (3 gives 30) lets the latest-sample test tell that both
  // fields come from the same sample.
  sample.confidence = static_cast<int16_t>(direction * 10);
  return sample;
}

struct DominantCase {
  const char* what;
  std::vector<uint16_t> directions;  // oldest first
  uint16_t dominant;
};

class DominantDirectionTest : public ::testing::TestWithParam<DominantCase> {};

TEST_P(DominantDirectionTest, CountsTheLast75Samples) {
  MicImmediateDirection history;
  for (uint16_t direction : GetParam().directions) history.AddDirectionSample(Sample(direction));
  EXPECT_EQ(history.GetDominantDirection(), GetParam().dominant);
}

// Puts count copies of direction in front of after, so nested calls read oldest first: Repeated(3,
// 38, Repeated(9, 37)) is 38 threes followed by 37 nines.
std::vector<uint16_t> Repeated(uint16_t direction, size_t count, std::vector<uint16_t> after = {}) {
  std::vector<uint16_t> out(count, direction);
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

// In the forgetting case 115 samples go in and the 40 threes are pushed out, leaving 75 nines. In
// the exact-size case 38 + 37 = 75 samples all fit, so 3 wins by one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DominantDirectionTest,
    ::testing::Values(DominantCase{"fresh", {}, 12},
                      DominantCase{"one sample beats all the empty ones", {4}, 4},
                      DominantCase{"a tie goes to the lowest direction", {7, 2, 2, 7, 12}, 2},
                      DominantCase{"direction 11 counts", {11, 11, 3}, 11},
                      DominantCase{"old samples are forgotten", Repeated(3, 40, Repeated(9, 75)), 9},
                      DominantCase{"the ring keeps exactly 75", Repeated(3, 38, Repeated(9, 37)), 3},
                      DominantCase{"a direction out of range counts as none", {40, 40, 1}, 1},
                      DominantCase{"all none again", Repeated(5, 10, Repeated(12, 75)), 12}),
    [](const ::testing::TestParamInfo<DominantCase>& info) { return "case" + std::to_string(info.index); });

TEST(MicImmediateDirectionTest, LatestDirectionIsTheNewestSample) {
  MicImmediateDirection history;
  EXPECT_EQ(history.GetLatestDirection().direction, 12);
  EXPECT_EQ(history.GetLatestDirection().confidence, 0);
  // 100 samples overrun the 75 slots, so the newest one no longer sits at the end of a first pass.
  // The last is 99 % 12 = 3 with confidence 30.
  for (uint16_t direction = 0; direction < 100; ++direction) history.AddDirectionSample(Sample(direction % 12));
  EXPECT_EQ(history.GetLatestDirection().direction, 99 % 12);
  EXPECT_EQ(history.GetLatestDirection().confidence, (99 % 12) * 10);
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
