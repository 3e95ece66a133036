// Hole filling (GRIDR, PLUGM) and the cubic cell patches of the start surface (CELL3, INSERT).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "minc/minc_internal.h"

namespace devarev::minc {
namespace {

constexpr float kNull = -99999.0f;

TEST(Plugm, FillsEndsAndRuns) {
  struct Case {
    std::vector<float> in, out;
  } cases[] = {
      {{kNull, 2, kNull, kNull, 8, kNull}, {2, 2, 4, 6, 8, 8}},
      {{kNull, kNull, kNull}, {kNull, kNull, kNull}},
      {{1, kNull, 3}, {1, 2, 3}},
      {{kNull, kNull, 5}, {5, 5, 5}},
      {{4}, {4}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    PLUGM(static_cast<int>(c.in.size()), c.in.data(), 1, kNull);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(Plugm, FollowsTheStride) {
  // A column of a 3-wide grid: entries 0, 3, 6, 9.
  std::vector<float> g = {kNull, 0, 0, 10, 0, 0, kNull, 0, 0, 40, 0, 0};
  PLUGM(4, g.data(), 3, kNull);
  EXPECT_EQ(g, (std::vector<float>{10, 0, 0, 10, 0, 0, 25, 0, 0, 40, 0, 0}));
}

TEST(Gridr, OneValueFillsEverything) {
  for (auto [nc, nr] : {std::pair{20, 17}, std::pair{7, 5}, std::pair{9, 40}}) {
    SCOPED_TRACE(::testing::Message() << nc << "x" << nr);
    std::vector<float> z(static_cast<std::size_t>(nc) * nr, kNull);
    z[static_cast<std::size_t>(nr / 2) * nc + nc / 3] = 6.5f;
    EXPECT_EQ(GRIDR(nc, nr, z, kNull), kOk);
    for (float v : z) ASSERT_EQ(v, 6.5f);
  }
}

TEST(Gridr, NoValueAtAll) {
  std::vector<float> z(30 * 30, kNull);
  EXPECT_EQ(GRIDR(30, 30, z, kNull), kNothingToFill);
}

TEST(Gridr, FullGridUntouchedAndHolesBetweenValuesInterpolated) {
  std::vector<float> full(12 * 12, 1.0f);
  full[5] = 3.0f;
  const std::vector<float> before = full;
  EXPECT_EQ(GRIDR(12, 12, full, kNull), kOk);
  EXPECT_EQ(full, before);
  // 5 × 10 (too narrow for window passes): row 5 is interpolated first, then every column.
  std::vector<float> z(5 * 10, kNull);
  auto at = [&](int i, int j) -> float& { return z[(j - 1) * 5 + (i - 1)]; };
  for (int j = 1; j <= 10; ++j) {
    at(1, j) = 1.0f;
    at(5, j) = 5.0f;
  }
  at(3, 3) = 7.0f;
  EXPECT_EQ(GRIDR(5, 10, z, kNull), kOk);
  for (int j = 1; j <= 10; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(at(2, j), 2.0f);
    EXPECT_EQ(at(4, j), 4.0f);
    EXPECT_EQ(at(3, j), j <= 3 ? 7.0f : j == 4 ? 5.0f : 3.0f);
  }
}

// A column with no value after the line fills takes the mean of every value of the block. Over
// 28000 values of 0.1 a float32 sum drifted by 1.4e-4 relative; summed in double, the mean is 0.1
// to float32 rounding.
TEST(Gridr, MeanOverTheWholeBlockDoesNotDrift) {
  const int nc = 8, nr = 4000;  // too narrow for window passes
  std::vector<float> z(static_cast<std::size_t>(nc) * nr, kNull);
  // Columns 1..7 hold 0.1 except on rows 5, 9, 13, ..., the rows of the row fill, which stay empty;
  // column 8 holds nothing and so is reached only by the mean.
  for (int j = 1; j <= nr; ++j)
    for (int i = 1; i <= 7; ++i)
      if (j < 5 || (j - 5) % 4 != 0) z[static_cast<std::size_t>(j - 1) * nc + (i - 1)] = 0.1f;
  EXPECT_EQ(GRIDR(nc, nr, z, kNull), kOk);
  for (int j = 1; j <= nr; ++j) ASSERT_NEAR(z[static_cast<std::size_t>(j - 1) * nc + 7], 0.1f, 1.0e-7f) << j;
}

// The patch of a cubic polynomial is the polynomial itself: Lagrange interpolation through four
// nodes is exact for cubics, along y and then along x.
TEST(Cell3, ReproducesBicubicPolynomials) {
  const int cx = 8, cy = 8, f = 4;
  auto g = [](float x, float y) { return 0.01f * x * x * x - 0.2f * y * y + 0.5f * x * y + 1.0f; };
  std::vector<float> coarse(cx * cy);
  for (int j = 1; j <= cy; ++j)
    for (int i = 1; i <= cx; ++i) coarse[(j - 1) * cx + (i - 1)] = g(static_cast<float>(i), static_cast<float>(j));
  for (int m : {f, f + 1}) {
    std::vector<float> patch(m * m);
    CELL3(m, f, 3, 4, cx, coarse, patch);
    for (int r = 1; r <= m; ++r)
      for (int c = 1; c <= m; ++c) {
        const float x = 3.0f + (c - 1) / static_cast<float>(f), y = 4.0f + (r - 1) / static_cast<float>(f);
        EXPECT_NEAR(patch[(r - 1) * m + (c - 1)], g(x, y), 2.0e-5f);  // float rounding of the cubics
      }
  }
}

TEST(Insert, PlacesPatchOrReportsMisfit) {
  std::vector<float> t(6 * 5, 0.0f);
  const std::vector<float> patch = {1, 2, 3, 4};
  EXPECT_EQ(INSERT(5, 4, patch, 2, t, 6, 5), kOk);
  EXPECT_EQ(t[3 * 6 + 4], 1.0f);
  EXPECT_EQ(t[3 * 6 + 5], 2.0f);
  EXPECT_EQ(t[4 * 6 + 4], 3.0f);
  EXPECT_EQ(t[4 * 6 + 5], 4.0f);
  EXPECT_EQ(INSERT(6, 1, patch, 2, t, 6, 5), kPatchMisfit);
  EXPECT_EQ(INSERT(1, 5, patch, 2, t, 6, 5), kPatchMisfit);
}

}  // namespace
}  // namespace devarev::minc
