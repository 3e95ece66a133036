// Angle folding, block layout and half window of the minimum-curvature driver.
#include <gtest/gtest.h>

#include "minc/minc_internal.h"

namespace devarev::minc {
namespace {

TEST(FoldAngle, IntoPlusMinus45) {
  struct Case {
    float in, out;
  } cases[] = {{100, 10}, {90, 0}, {1.5f, 1.5f}, {-100, -10}, {270, 0}, {135, 45}, {-135, -45},
               {46, -44}, {-46, 44}, {725, 5}, {-725, -5}, {180, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(fold_angle(c.in), c.out) << c.in;
}

// Padded sizes (grid + 4) and the layouts the two passes choose, with overlap 10.
TEST(BlockLayout, KnownGrids) {
  struct Case {
    int nx, ny, sections, tiers, columns, rows;
  } cases[] = {
      {50, 40, 1, 1, 54, 44},          // first pass 5 × 4 of 19 × 19, second pass one block
      {1000, 1000, 5, 7, 209, 152},
      {300, 200, 1, 3, 304, 75},
      {2000, 500, 12, 3, 177, 175},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nx << "x" << c.ny);
    const BlockLayout l = block_layout(c.nx + 4, c.ny + 4, 10);
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.sections, c.sections);
    EXPECT_EQ(l.tiers, c.tiers);
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_EQ(l.rows, c.rows);
    // The blocks cover the padded grid and fit the node capacity.
    EXPECT_GE((l.sections - 1) * (l.columns - 10) + l.columns, c.nx + 4);
    EXPECT_GE((l.tiers - 1) * (l.rows - 10) + l.rows, c.ny + 4);
    EXPECT_LE(l.columns * l.rows, 32000);
  }
}

TEST(BlockLayout, HugeGridsNeedMoreThanTheBlockTable) {
  const BlockLayout l = block_layout(100004, 100004, 10);
  ASSERT_TRUE(l.found);
  EXPECT_GT(static_cast<long long>(l.sections) * l.tiers, 3600);
  const BlockLayout wild = block_layout(4000000004LL, 24, 10);  // no int overflow
  if (wild.found) {
    EXPECT_GT(static_cast<long long>(wild.sections) * wild.tiers, 3600);
  }
}

TEST(HalfWindow, RoundsAndReduces) {
  EXPECT_EQ(half_window(2.4f, 100).h, 2);
  EXPECT_EQ(half_window(2.5f, 100).h, 3);
  EXPECT_FALSE(half_window(2.5f, 100).reduced);
  // 1000 columns: the largest H with (2H+3)(2H+1000) <= 256000 (the masking buffers) is 104.
  const HalfWindow w = half_window(500.0f, 1000);
  EXPECT_TRUE(w.reduced);
  EXPECT_EQ(w.h, 104);  // (211)(1208) = 254888; (213)(1210) = 257730
  EXPECT_LE((2 * w.h + 3) * (2 * w.h + 1000), 256000);
  EXPECT_GT((2 * (w.h + 1) + 3) * (2 * (w.h + 1) + 1000), 256000);
  // Too wide for any window: masking off.
  EXPECT_EQ(half_window(5.0f, 200000).h, 0);
}

}  // namespace
}  // namespace devarev::minc
