// The level-1 BLAS routines of the Euler QR solver (our own loops in place of a BLAS library).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "euler/level1.h"

namespace blas1 = devarev::euler::blas1;

TEST(Level1Blas, DotFollowsIncrementsIncludingNegativeOnes) {
  const double x[] = {1, 2, 3, 4, 5, 6};
  const double y[] = {10, 20, 30};
  // x(1), x(3), x(5) with y(1..3): 1·10 + 3·20 + 5·30.
  EXPECT_EQ(blas1::dot(3, x, 2, y, 1), 220.0);
  // A negative increment starts from the far end: x(5), x(3), x(1) against y(1..3).
  EXPECT_EQ(blas1::dot(3, x, -2, y, 1), 5 * 10 + 3 * 20 + 1 * 30);
  EXPECT_EQ(blas1::dot(0, x, 1, y, 1), 0.0);
}

TEST(Level1Blas, AxpyCopySwapScalTouchOnlyTheStridedElements) {
  std::vector<double> y = {1, 1, 1, 1, 1, 1};
  const double x[] = {1, 2, 3};
  blas1::axpy(3, 2.0, x, 1, y.data(), 2);
  EXPECT_EQ(y, (std::vector<double>{3, 1, 5, 1, 7, 1}));

  std::vector<double> c(3, 0.0);
  blas1::copy(3, x, 1, c.data(), -1);  // reversed
  EXPECT_EQ(c, (std::vector<double>{3, 2, 1}));

  std::vector<double> a = {1, 2, 3}, b = {7, 8, 9};
  blas1::swap(3, a.data(), 1, b.data(), 1);
  EXPECT_EQ(a, (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(b, (std::vector<double>{1, 2, 3}));

  std::vector<double> s = {1, 2, 3, 4};
  blas1::scal(2, 0.5, s.data(), 2);
  EXPECT_EQ(s, (std::vector<double>{0.5, 2, 1.5, 4}));
  blas1::scal(2, 0.5, s.data(), 0);  // increment below 1: nothing
  EXPECT_EQ(s, (std::vector<double>{0.5, 2, 1.5, 4}));
}

TEST(Level1Blas, Nrm2IsExactOnPythagoreanTriplesAtEveryScale) {
  struct Case {
    double scale;
    const char* what;
  } cases[] = {{1.0, "plain"}, {1e300, "squares would overflow"}, {1e-300, "squares would underflow"},
               {std::ldexp(1.0, 500), "a power of two just past the plain sum"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double x[] = {3 * c.scale, 0.0, -4 * c.scale};
    // 3-4-5: the exact norm is 5·scale; one rounding of the scaled form is allowed (scale is not a
    // power of two for 1e±300, so 3·scale and 4·scale are themselves rounded).
    EXPECT_NEAR(blas1::nrm2(3, x, 1), 5 * c.scale, 5 * c.scale * 4e-16);
  }
  const double twelve[] = {12, 99, 5};
  EXPECT_EQ(blas1::nrm2(2, twelve, 2), 13.0);  // 12 and 5 by increment 2
}

TEST(Level1Blas, Nrm2OfEmptyZeroInfiniteAndNaNVectors) {
  const double zeros[] = {0, 0};
  const double inf = std::numeric_limits<double>::infinity();
  const double with_inf[] = {1, -inf, 2};
  const double with_nan[] = {1, std::nan(""), inf};
  EXPECT_EQ(blas1::nrm2(0, zeros, 1), 0.0);
  EXPECT_EQ(blas1::nrm2(2, zeros, 0), 0.0);
  EXPECT_EQ(blas1::nrm2(2, zeros, 1), 0.0);
  EXPECT_EQ(blas1::nrm2(3, with_inf, 1), inf);
  EXPECT_TRUE(std::isnan(blas1::nrm2(3, with_nan, 1)));
}
