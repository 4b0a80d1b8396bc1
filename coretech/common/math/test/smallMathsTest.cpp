/*
 * Checks the matrix products against hand-computed values and the bounded loop against its
 * iteration limit. The matrix inputs are chosen so that each expected entry is exactly
 * representable as a float, which is why the comparisons need no tolerance. The loop tests create
 * a capture logger before looping, so that the overflow errors can be counted afterwards.
 */
#include <gtest/gtest.h>

#include <list>

#include "coretech/common/math/boundedWhile.h"
#include "coretech/common/math/matrixProduct.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace {

TEST(MatrixProduct, TwoByTwoKnownProduct) {
  const float a[2][2] = {{1, 2}, {3, 4}};
  const float b[2][2] = {{5, 6}, {7, 8}};
  float c[2][2];
  MatrixProduct2x2(a, b, c);
  // Row 0 of a times column 0 of b: 1*5 + 2*7 = 19. Swapped operands would give 5*1 + 6*3 = 23, so
  // this also pins the operand order.
  EXPECT_EQ(c[0][0], 19.0f);
  EXPECT_EQ(c[0][1], 22.0f);
  EXPECT_EQ(c[1][0], 43.0f);
  EXPECT_EQ(c[1][1], 50.0f);
}

TEST(MatrixProduct, ThreeByThreeIdentityAndNonCommuting) {
  const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float b[3][3] = {{0.5f, -2, 3}, {4, 5.25f, -6}, {7, 8, 9.125f}};
  float c[3][3];
  MatrixProduct3x3(identity, b, c);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(c[i][j], b[i][j]) << i << "," << j;
    }
  }
  // A x B with A a shear: row 0 of the result is row 0 of B plus row 1 of B.
  const float shear[3][3] = {{1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
  MatrixProduct3x3(shear, b, c);
  // 0.5 + 4 = 4.5 here and -2 + 5.25 = 3.25 next. The product b x shear would instead leave 0.5 in
  // this entry.
  EXPECT_EQ(c[0][0], 4.5f);
  EXPECT_EQ(c[0][1], 3.25f);
  EXPECT_EQ(c[0][2], -3.0f);
  EXPECT_EQ(c[1][1], 5.25f);
}

TEST(MatrixProduct, OutputMayAliasAnInput) {
  float a[2][2] = {{1, 2}, {3, 4}};
  const float b[2][2] = {{5, 6}, {7, 8}};
  MatrixProduct2x2(a, b, a);
  EXPECT_EQ(a[0][0], 19.0f);
  // Row 1 still needs the old a[1][0]: 3*6 + 4*8 = 50. Had 43 already been written there, this
  // entry would become 43*6 + 4*8 = 290.
  EXPECT_EQ(a[1][1], 50.0f);
}

TEST(BoundedWhile, EndlessLoopStopsAtItsBoundAndReportsOnce) {
  Testing::CaptureLogger logs;
  std::list<int> items = {1, 2, 3};
  auto it = items.begin();
  int iterations = 0;
  // The condition is always true, so only the bound ends the loop: the fifth check finds the count
  // at 4, 4 < 4 fails, and the error is logged once.
  BOUNDED_WHILE(4, it != items.end() || true) {
    ++iterations;
    // The fourth iteration already stands at end(), which must not be incremented.
    if (it != items.end()) {
      ++it;
    }
  }
  EXPECT_EQ(iterations, 4);
  EXPECT_EQ(logs.Count("LoopBoundOverflow", Util::LogLevel::Error), 1u);
  EXPECT_NE(logs.TextOf("LoopBoundOverflow").find("smallMathsTest.cpp:"), std::string::npos);
}

TEST(BoundedWhile, LoopEndingWithinItsBoundIsNotReported) {
  Testing::CaptureLogger logs;
  const std::list<int> items = {1, 2, 3};
  auto it = items.begin();
  int sum = 0;
  // Exactly as many iterations as the bound allows.
  BOUNDED_WHILE(3, it != items.end()) { sum += *it++; }
  // The condition is tested before the count, so after the third element it is false and the
  // used-up bound is not consulted.
  EXPECT_EQ(sum, 6);
  // An empty loop and break/continue behave as in a plain while.
  int runs = 0;
  BOUNDED_WHILE(10, runs < 100) {
    ++runs;
    if (runs == 2) continue;
    if (runs == 5) break;
  }
  EXPECT_EQ(runs, 5);
  // A false condition short-circuits the bound check, so even a bound of 0 reports nothing.
  BOUNDED_WHILE(0, false) { ADD_FAILURE(); }
  EXPECT_EQ(logs.Count("LoopBoundOverflow"), 0u);
}

}  // namespace
}  // namespace Drel
