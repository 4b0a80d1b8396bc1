/*
 * Checks the row offsets and blacked-out pixel runs that ScanlineDistorter returns against numbers
 * worked out by hand. The noise limits are mutable globals read when a query is made, so a test
 * sets them first and the fixture puts the old values back afterwards. With shift noise at 0 the
 * offsets are exact; with noise on, the tests repeat the call and check bounds and that the result
 * varies.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cannedAnimLib/proceduralFace/scanlineDistorter.h"

using namespace Drel::Zorvel;
using Shift = ScanlineDistorter::ShiftPoint;
using Off = ScanlineDistorter::OffPoint;

namespace {

class ScanlineDistorterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _savedNoise = kProcFaceScanline_MaxShiftNoise;
    _savedWidth = kProcFaceScanline_OffNoiseMaxWidth;
  }
  void TearDown() override {
    kProcFaceScanline_MaxShiftNoise = _savedNoise;
    kProcFaceScanline_OffNoiseMaxWidth = _savedWidth;
  }
  int _savedNoise = 0;
  int _savedWidth = 0;
};

// The offset climbs from 0 to 4 at the halfway point and falls back to 0, so without noise a
// fraction of 0.25 gives 2.
const ScanlineDistorter kTent({{0.f, 0, 0}, {0.5f, 0, 4}, {1.f, 0, 0}}, {});

}  // namespace

TEST_F(ScanlineDistorterTest, OffsetsFollowTheProfile) {
  kProcFaceScanline_MaxShiftNoise = 0;
  struct Case {
    float fraction;
    int offset;
  };
  const Case cases[] = {
      {0.f, 0}, {0.25f, 2}, {0.5f, 4}, {0.75f, 2}, {0.125f, 1},
      {0.1875f, 2},  // 1.5 rounds away from zero
      {1.f, 0},      // the last position matches no pair
      {-0.1f, 0}, {1.5f, 0}, {NAN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kTent.GetOffset(c.fraction), c.offset) << c.fraction;
  }
  const ScanlineDistorter negative({{0.f, 0, 0}, {1.f, 0, -3}}, {});
  EXPECT_EQ(negative.GetOffset(0.5f), -2);  // -1.5 rounds away from zero
  // One point forms no pair to interpolate between, so its offset of 9 is not used even at its
  // exact position.
  EXPECT_EQ(ScanlineDistorter({{0.f, 0, 9}}, {}).GetOffset(0.f), 0);
  EXPECT_EQ(ScanlineDistorter().GetOffset(0.5f), 0);
}

// The offsets of the rows of a 20-row face box, as the drawer asks for them.
TEST_F(ScanlineDistorterTest, PerRowOffsetsOfAFaceBox) {
  kProcFaceScanline_MaxShiftNoise = 0;
  const int yMin = 30, yMax = 50;
  std::vector<int> rows;
  for (int r = yMin; r < yMax; ++r) {
    // Rows are 0.05 apart and yMax is excluded. Row 2 is at 0.1, where 0.8 rounds to 1; row 10
    // reaches the peak of 4.
    rows.push_back(kTent.GetOffset(static_cast<float>(r - yMin) / static_cast<float>(yMax - yMin)));
  }
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 3, 3, 2, 2, 2, 1, 1, 0}));
}

TEST_F(ScanlineDistorterTest, JitterStaysWithinTheNoiseBound) {
  kProcFaceScanline_MaxShiftNoise = 3;
  bool sawDifferent = false;
  for (int i = 0; i < 200; ++i) {
    const int v = kTent.GetOffset(0.25f);
    // The noise-free value here is 2, so a noise limit of 3 allows -1 to 5.
    EXPECT_GE(v, -1);
    EXPECT_LE(v, 5);
    sawDifferent |= v != 2;
    EXPECT_EQ(kTent.GetOffset(1.f), 0);
  }
  EXPECT_TRUE(sawDifferent);
}

TEST_F(ScanlineDistorterTest, HostileNoiseBoundsDoNotOverflow) {
  // Both ends sit at the top of the int range, so there is no headroom for noise. INT32_MIN also
  // has no positive 32-bit counterpart. No particular offset is expected.
  const ScanlineDistorter big({{0.f, 0, INT32_MAX}, {1.f, 0, INT32_MAX}}, {});
  for (int noise : {INT32_MAX, INT32_MIN, -5}) {
    kProcFaceScanline_MaxShiftNoise = noise;
    EXPECT_NO_FATAL_FAILURE(big.GetOffset(0.5f));
  }
}

TEST_F(ScanlineDistorterTest, OffPointsBlackOutRunsInsideTheImage) {
  // Eye centre at (50, 40), unscaled: x * 43 and y * 57 are pixel offsets.
  const Matrix3x3f eye{1.f, 0.f, 50.f, 0.f, 1.f, 40.f, 0.f, 0.f, 1.f};
  const ScanlineDistorter d({}, {{0.f, 0.f}, {0.5f, -0.25f}, {-5.f, 0.f}, {5.f, 5.f}});

  kProcFaceScanline_OffNoiseMaxWidth = 1;
  auto runs = d.GetOffRuns(eye, 57.f, 43.f, 96, 184);
  // An ASSERT, because the indexing below needs all four runs to exist.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].row, 40);
  EXPECT_EQ(runs[0].firstCol, 50);
  EXPECT_EQ(runs[0].lastCol, 50);
  EXPECT_EQ(runs[1].firstCol, 72);  // 50 + 21.5 rounds away from zero
  EXPECT_EQ(runs[1].row, 26);       // 40 - 14.25
  EXPECT_EQ(runs[2].firstCol, 0);   // off the left edge: the nearest edge pixel
  EXPECT_EQ(runs[2].lastCol, 0);
  EXPECT_EQ(runs[3].row, 95);
  EXPECT_EQ(runs[3].firstCol, 183);

  // Width 2 blacks out three pixels, width 1 one; at the edge the run is cut.
  kProcFaceScanline_OffNoiseMaxWidth = 2;
  bool sawOne = false, sawThree = false;
  for (int i = 0; i < 100; ++i) {
    runs = d.GetOffRuns(eye, 57.f, 43.f, 96, 184);
    const int width = runs[0].lastCol - runs[0].firstCol + 1;
    EXPECT_TRUE(width == 1 || width == 3) << width;
    EXPECT_EQ(runs[0].firstCol + runs[0].lastCol, 100);  // centred on column 50
    sawOne |= width == 1;
    sawThree |= width == 3;
    EXPECT_GE(runs[3].firstCol, 182);
    EXPECT_EQ(runs[3].lastCol, 183);
  }
  EXPECT_TRUE(sawOne && sawThree);

  // Only the cut to columns 0 to 183 can be checked at this width.
  kProcFaceScanline_OffNoiseMaxWidth = INT32_MAX;
  runs = d.GetOffRuns(eye, 57.f, 43.f, 96, 184);
  EXPECT_GE(runs[0].firstCol, 0);
  EXPECT_LE(runs[0].lastCol, 183);
}
