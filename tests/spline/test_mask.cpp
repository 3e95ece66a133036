// Coverage mask (segments, gaps, thin parts, widening), segment drawing, output resampling, stores.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "spline/spline_internal.h"
#include "support/test_support.h"

namespace sp = devarev::spline;

namespace {

struct Lattice {
  int nx, ny;
  std::vector<std::int16_t> cells;
  Lattice(int nx_, int ny_) : nx(nx_), ny(ny_), cells(static_cast<std::size_t>((nx_ + 2) * (ny_ + 2)), 0) {}
  sp::MaskView view() { return {cells, nx, ny}; }
  int at(int i, int j) const { return cells[static_cast<std::size_t>(j * (nx + 2) + i)]; }
  std::set<std::pair<int, int>> marked() const {
    std::set<std::pair<int, int>> s;
    for (int j = 0; j <= ny + 1; ++j)
      for (int i = 0; i <= nx + 1; ++i)
        if (at(i, j) == 1) s.insert({i, j});
    return s;
  }
};

// A store with one point on each listed node (1-based node (i, j) lies at gx = i-1, gy = j-1).
sp::PointStore points_on(const std::vector<std::pair<int, int>>& nodes) {
  sp::PointStore store;
  for (auto [i, j] : nodes) store.append({static_cast<float>(i - 1), static_cast<float>(j - 1), 0.0f});
  return store;
}

std::vector<std::pair<int, int>> block(int i1, int i2, int j1, int j2) {
  std::vector<std::pair<int, int>> v;
  for (int j = j1; j <= j2; ++j)
    for (int i = i1; i <= i2; ++i) v.push_back({i, j});
  return v;
}

}  // namespace

TEST(SplineDraw, MarksOneNodeBeyondEachEnd) {
  using Nodes = std::set<std::pair<int, int>>;
  struct Case {
    int i1, j1, i2, j2;
    Nodes expected;
  };
  const Case cases[] = {
      // steep: slope 1/3, t = -1..4, columns 2 + ANINT(t/3)
      {2, 2, 3, 5, Nodes{{2, 1}, {2, 2}, {2, 3}, {3, 4}, {3, 5}, {3, 6}}},
      // downward: s = -1, t = 1, 0, -1, -2, -3
      {4, 5, 4, 3, Nodes{{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}}},
      // flat: along the row from column 0 to 5
      {1, 1, 4, 1, Nodes{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      // diagonal |dx| = |dy|: stepped along x
      {3, 3, 1, 1, Nodes{{4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 0}}},
      // at the edge: row -1 is off the mask and skipped
      {0, 0, 0, 2, Nodes{{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
      // zero length: nothing
      {3, 3, 3, 3, Nodes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.i1 << "," << c.j1 << " -> " << c.i2 << "," << c.j2);
    Lattice l(6, 6);
    sp::SPDRAW(l.view(), c.i1, c.j1, c.i2, c.j2);
    EXPECT_EQ(l.marked(), c.expected);
  }
}

TEST(SplineMask, CoverageZeroBlanksNothing) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  Lattice l(5, 4);
  auto store = points_on({{2, 2}});
  ASSERT_TRUE(sp::SPMASK(store, l.view(), 0, 3, ""));
  EXPECT_EQ(l.marked().size(), l.cells.size());  // border included
}

TEST(SplineMask, GapsUpToTheDistanceAreFilled) {
  // Marked nodes 3 apart with a distance of 3 are joined; 4 apart they are not. Rows, then columns.
  for (int apart : {3, 4}) {
    SCOPED_TRACE(apart);
    Lattice rows(16, 12), cols(12, 16);
    rows.cells[static_cast<std::size_t>(8 * 18 + 6)] = 1;
    rows.cells[static_cast<std::size_t>(8 * 18 + 6 + apart)] = 1;
    cols.cells[static_cast<std::size_t>(6 * 14 + 5)] = 1;
    cols.cells[static_cast<std::size_t>((6 + apart) * 14 + 5)] = 1;
    sp::fill_row_gaps(rows.view(), 3);
    sp::fill_column_gaps(cols.view(), 3);
    EXPECT_EQ(rows.marked().size(), apart == 3 ? 4u : 2u);
    EXPECT_EQ(cols.marked().size(), apart == 3 ? 4u : 2u);
    for (int k = 1; k < apart; ++k) {
      EXPECT_EQ(rows.at(6 + k, 8), apart == 3 ? 1 : 0);
      EXPECT_EQ(cols.at(5, 6 + k), apart == 3 ? 1 : 0);
    }
  }
}

TEST(SplineMask, ThinPartsStage) {
  sp::Coverage box;
  box.imin = 2;
  box.imax = 12;
  box.jmin = 2;
  box.jmax = 10;
  {
    // A line one node wide goes node by node; a three-row band stays whole.
    Lattice l(14, 12);
    for (auto [i, j] : block(3, 11, 3, 3)) l.cells[static_cast<std::size_t>(j * 16 + i)] = 1;
    for (auto [i, j] : block(3, 11, 6, 8)) l.cells[static_cast<std::size_t>(j * 16 + i)] = 1;
    sp::remove_thin_parts(l.view(), box);
    std::set<std::pair<int, int>> band;
    for (auto n : block(3, 11, 6, 8)) band.insert(n);
    EXPECT_EQ(l.marked(), band);
  }
  {
    // An L of three nodes, visited row by row on the mask as it changes: (5, 5) stays (its upper side
    // holds 2), then (5, 6) goes (no side holds 2), and with it gone (6, 6) goes too.
    Lattice l(14, 12);
    for (auto [i, j] : {std::pair{5, 5}, {5, 6}, {6, 6}}) l.cells[static_cast<std::size_t>(j * 16 + i)] = 1;
    sp::remove_thin_parts(l.view(), box);
    EXPECT_EQ(l.marked(), (std::set<std::pair<int, int>>{{5, 5}}));
  }
}

TEST(SplineMask, WideningByAQuarterOfTheDistance) {
  Lattice l(20, 20);
  l.cells[static_cast<std::size_t>(10 * 22 + 10)] = 1;
  l.cells[static_cast<std::size_t>(21 * 22 + 0)] = 1;  // corner (0, 21): widening stays on the mask
  sp::widen_mask(l.view(), 8, 12);                      // 2 columns, 3 rows each way
  std::set<std::pair<int, int>> expected;
  for (auto n : block(8, 12, 7, 13)) expected.insert(n);
  for (auto n : block(0, 2, 18, 21)) expected.insert(n);
  EXPECT_EQ(l.marked(), expected);
}

TEST(SplineMask, OneNodeWideLinesAndLoneNodesAreRemoved) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> nodes;
  };
  const Case cases[] = {
      {"lone node", {{10, 10}}},
      {"3 apart in a row", {{6, 8}, {9, 8}}},
      {"4 apart in a row", {{6, 8}, {10, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lattice l(20, 20);
    auto store = points_on(c.nodes);
    ASSERT_TRUE(sp::SPMASK(store, l.view(), c.nodes.size() == 1 ? 8 : 3, c.nodes.size() == 1 ? 8 : 3, ""));
    EXPECT_TRUE(l.marked().empty());
  }
}

TEST(SplineMask, ThreeRowBandSurvives) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  // Two runs of data nodes in rows 5 and 7, columns 4..12, RX = RY = 2: the column gaps fill row 6 and
  // the band survives the thin parts; no widening (2/4 = 0), and the segments reach at most one node
  // beyond their ends, so nothing lies beyond rows 4..8.
  auto nodes = block(4, 12, 5, 5);
  for (auto n : block(4, 12, 7, 7)) nodes.push_back(n);
  Lattice l(16, 12);
  auto store = points_on(nodes);
  ASSERT_TRUE(sp::SPMASK(store, l.view(), 2, 2, ""));
  for (auto [i, j] : block(4, 12, 5, 7)) EXPECT_EQ(l.at(i, j), 1) << i << "," << j;
  for (auto [i, j] : l.marked()) EXPECT_TRUE(j >= 4 && j <= 8) << i << "," << j;
}

TEST(SplineMask, HugeDistanceCoversTheDataHull) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  // A distance far beyond the lattice: every stage is bounded by the lattice, the data area is covered.
  Lattice l(30, 20);
  auto store = points_on({{3, 3}, {25, 4}, {12, 17}, {28, 18}});
  ASSERT_TRUE(sp::SPMASK(store, l.view(), 1 << 30, 1 << 30, ""));
  EXPECT_EQ(l.marked().size(), l.cells.size());
}

TEST(SplineOutput, HalfSpacingReproducesAPlaneAndBlanksBlocks) {
  // Coefficients of a plane: every output node must carry the plane at its own position.
  const sp::Level lattice{6, 5, 1};
  sp::PlaneSums sums;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {5.0, 1.0}, {2.0, 4.0}}) sums.add(x, y, 3 + 0.5 * x - 0.25 * y);
  std::vector<float> g(lattice.nodes());
  sp::SPPLAN(sums, lattice, g);
  sp::SPCOEF(g, lattice);
  for (auto [kx, ky] : {std::pair{2, 2}, std::pair{3, 2}}) {
    SCOPED_TRACE(testing::Message() << kx << " x " << ky);
    Lattice mask(6, 5);
    std::fill(mask.cells.begin(), mask.cells.end(), 1);
    mask.cells[static_cast<std::size_t>(3 * 8 + 2)] = 0;  // lattice node (2, 3) outside the mask
    sp::OutputGrid out{kx, ky, 5 * kx + 1, 4 * ky + 1};
    std::vector<float> grid(static_cast<std::size_t>(out.nxo * out.nyo), 0.0f);
    sp::resample(g, lattice, mask.view(), out, grid);
    for (int q = 1; q <= out.nyo; ++q)
      for (int p = 1; p <= out.nxo; ++p) {
        const float v = grid[static_cast<std::size_t>((q - 1) * out.nxo + (p - 1))];
        const bool blank = (p - 1) / kx == 1 && (q - 1) / ky == 2;  // the block of node (2, 3)
        if (blank) {
          EXPECT_EQ(v, devarev::kNull) << p << "," << q;
        } else {
          const double x = static_cast<double>(p - 1) / kx, y = static_cast<double>(q - 1) / ky;
          EXPECT_NEAR(v, 3 + 0.5 * x - 0.25 * y, 1e-5) << p << "," << q;  // float32 sums of ~3
        }
      }
  }
}

TEST(SplineOutput, FirstRowIsTheSurfaceOnLatticeRowOne) {
  const sp::Level lattice{5, 4, 1};
  std::vector<float> g(lattice.nodes());
  for (std::size_t k = 0; k < g.size(); ++k) g[k] = std::sin(0.7f * static_cast<float>(k));
  Lattice mask(5, 4);
  std::fill(mask.cells.begin(), mask.cells.end(), 1);
  sp::OutputGrid out{2, 2, 9, 7};
  std::vector<float> grid(63);
  sp::resample(g, lattice, mask.view(), out, grid);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_FLOAT_EQ(grid[static_cast<std::size_t>(2 * (i - 1))], sp::SPEVAL(g, lattice, i, 1, 0.5f, 0.5f));
    // Row 2 lies halfway between lattice rows 1 and 2.
    EXPECT_FLOAT_EQ(grid[static_cast<std::size_t>(9 + 2 * (i - 1))], sp::SPEVAL(g, lattice, i, 2, 0.5f, 0.0f));
  }
}

TEST(SplineStore, ScratchFileKeepsOrderAcrossPassesAndIsDeleted) {
  devarev::test::ScopedWorkDir wd;
  const int n = 20000;  // several write and read blocks
  {
    sp::PointStore store(sp::kPointStoreName);
    ASSERT_TRUE(store.ok());
    for (int k = 0; k < n; ++k) store.append({static_cast<float>(k), static_cast<float>(-k), 0.5f * k});
    EXPECT_TRUE(std::filesystem::exists(sp::kPointStoreName));
    for (int pass = 0; pass < 2; ++pass) {
      int next = 0;
      bool in_order = true;
      ASSERT_TRUE(store.for_each([&](const sp::StoredPoint& p) {
        in_order = in_order && p.gx == next && p.gy == -next && p.v == 0.5f * next;
        ++next;
      }));
      EXPECT_EQ(next, n);
      EXPECT_TRUE(in_order);
    }
    EXPECT_EQ(std::filesystem::file_size(sp::kPointStoreName), static_cast<std::uintmax_t>(n) * 12);
  }
  EXPECT_TRUE(wd.scratch_files().empty());
}
