// Outline trimming of the search-radius mask, and the radius cases end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "io/io.h"
#include "minc/minc.h"
#include "minc/outline.h"
#include "support/test_support.h"

namespace devarev::minc {
namespace {

// The relaxation counter shared by the calls of this file, as a context holds it.
OverRelaxationState& relaxation() {
  static OverRelaxationState s;
  return s;
}

// The write-back rule read literally: for every point but the last, its own extent, then either the
// stretch to the next point left empty (wider than H) or a chord to every later point of the run;
// the last point assigned.
void literal_write_back(const std::vector<OutlinePoint>& run, RunSide side, int h, int limit, int empty,
                        std::vector<std::int32_t>& e) {
  const bool low = side == RunSide::low;
  auto better = [&](int x, int y) { return low ? std::min(x, y) : std::max(x, y); };
  auto worse = [&](int x, int y) { return low ? std::max(x, y) : std::min(x, y); };
  const int n = static_cast<int>(run.size());
  for (int k = 0; k + 1 < n; ++k) {
    e[run[k].a] = better(e[run[k].a], run[k].b);
    const int step = run[k + 1].a > run[k].a ? 1 : -1;
    if (std::abs(run[k + 1].a - run[k].a) > h) {
      for (int c = run[k].a + step; c != run[k + 1].a; c += step) e[c] = empty;
      continue;
    }
    for (int m = k + 1; m < n; ++m) {
      const int dx = run[m].a - run[k].a;
      const int depth = static_cast<int>(std::trunc(std::sqrt(std::max(0.0f, static_cast<float>(h * h - dx * dx)))));
      const int sign = low ? -1 : 1;
      const int ck = worse(limit, worse(run[m].b + sign * depth, run[k].b));
      const int cm = worse(limit, worse(run[k].b + sign * depth, run[m].b));
      for (int c = run[k].a;; c += step) {
        e[c] = better(e[c], static_cast<int>(std::trunc(static_cast<float>(ck) + static_cast<float>(c - run[k].a) *
                                                                                  static_cast<float>(cm - ck) /
                                                                                  static_cast<float>(dx))));
        if (c == run[m].a) break;
      }
    }
  }
  e[run[n - 1].a] = run[n - 1].b;
}

TEST(Outline, WriteBackFollowsTheLiteralRule) {
  std::mt19937 gen(11);
  for (int trial = 0; trial < 400; ++trial) {
    const int h = 1 + trial % 7;
    const RunSide side = trial % 2 ? RunSide::low : RunSide::high;
    const bool decreasing = (trial / 2) % 2;
    std::uniform_int_distribution<int> gap(1, h + 3), extent(h, 60), count(1, 25);
    std::vector<OutlinePoint> run;
    int a = decreasing ? 200 : 5;
    for (int k = count(gen); k > 0; --k) {
      run.push_back({a, extent(gen)});
      a += decreasing ? -gap(gen) : gap(gen);
    }
    const int limit = side == RunSide::low ? h : 61 - h;
    const int empty = side == RunSide::low ? 62 : 0;
    std::vector<std::int32_t> start(220);
    for (auto& v : start) v = extent(gen);
    std::vector<std::int32_t> fast = start, literal = start;
    write_back_run(run, side, h, limit, empty, fast);
    literal_write_back(run, side, h, limit, empty, literal);
    ASSERT_EQ(fast, literal) << "trial " << trial;
  }
}

TEST(Outline, ChordsOnlyGrowTheOutline) {
  // Column bottoms 10, 20, 12 at columns 5, 6, 7 with H = 3: the chord from the first to the third
  // point (distance 2.8) lowers the middle one to 11.
  std::vector<OutlinePoint> run = {{5, 10}, {6, 20}, {7, 12}};
  grow_run(run, RunSide::low, 3);
  EXPECT_EQ(run[1].b, 11);
  // Beyond H (distance sqrt(4 + 4) > 2) nothing changes; tops only rise.
  std::vector<OutlinePoint> far = {{5, 10}, {6, 20}, {7, 12}};
  grow_run(far, RunSide::low, 2);
  EXPECT_EQ(far[1].b, 20);
  std::vector<OutlinePoint> tops = {{9, 30}, {8, 20}, {7, 28}};
  grow_run(tops, RunSide::high, 3);
  EXPECT_EQ(tops[1].b, 29);
}

TEST(Outline, DataNodeExtents) {
  const OutlineFrame frame{2, 14, 12};
  Extents e = make_extents(frame);
  add_data_node(frame, e, 7, 6);
  EXPECT_EQ(e.row_first[6], 6);
  EXPECT_EQ(e.row_last[6], 8);
  EXPECT_EQ(e.row_first[5], 6);  // neighbour rows follow
  EXPECT_EQ(e.row_last[7], 8);
  EXPECT_EQ(e.col_first[7], 5);
  EXPECT_EQ(e.col_last[7], 7);
  EXPECT_EQ(e.col_first[6], 5);
  EXPECT_EQ(e.row_first[4], 15);  // untouched: still empty
  trim_outline(frame, e);
  // The single node, widened by one on every side.
  EXPECT_EQ(e.row_first[6], 5);
  EXPECT_EQ(e.row_last[6], 9);
  EXPECT_EQ(e.col_first[7], 4);
  EXPECT_EQ(e.col_last[7], 8);
}

// Two data nodes along x with radius 2: 2 nodes apart they keep each other (and cover the grid around
// them); 3 nodes apart both are removed and the whole grid is null.
TEST(Radius, PairOfDataNodes) {
  struct Case {
    float gap;
    bool kept;
  } cases[] = {{2.0f, true}, {3.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    test::ScopedWorkDir wd;
    relaxation().growth_counter = 0;
    test::write_points("pts.bin", {{10.0f, 10.0f, 1.0f}, {10.0f + c.gap, 10.0f, 2.0f}});
    MincRequest rq;
    rq.output_name = "out.grd";
    rq.input_name = "pts.bin";
    rq.nx = 30;
    rq.ny = 25;
    rq.radius = 2.0f;
    rq.znull = -99999.0f;
    ASSERT_EQ(MINC(rq, relaxation()).status, 0);
    const auto g = io::read_grid("out.grd");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->at(11, 11) > -1.0e30f, c.kept);
    EXPECT_EQ(g->at(11 + static_cast<int>(c.gap), 11) > -1.0e30f, c.kept);
    EXPECT_EQ(g->at(11, 20), kNull);  // far from both
    EXPECT_EQ(g->at(1, 1), kNull);
    EXPECT_TRUE(wd.scratch_files().empty());
  }
}

}  // namespace
}  // namespace devarev::minc
