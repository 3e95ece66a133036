// Data constraints (ASSIGN, BWTS) and the minimum-curvature iteration (CURVMN).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "minc/minc_internal.h"

namespace devarev::minc {
namespace {

// The relaxation counter shared by the calls of this file, as a context holds it.
OverRelaxationState& relaxation() {
  static OverRelaxationState s;
  return s;
}

// A block with its three arrays, 1-based accessors.
struct Block {
  int nc, nr;
  std::vector<float> z;
  std::vector<std::int32_t> f;
  std::vector<float> d;
  std::vector<double> s;  // weighted sums of ASSIGN
  Block(int c, int r, float start = 0.0f, float empty = 0.0f)
      : nc(c), nr(r), z(static_cast<std::size_t>(c) * r, start), f(z.size(), 0), d(6 * z.size(), empty),
        s(4 * z.size(), 0.0) {}
  float& at(int i, int j) { return z[static_cast<std::size_t>(j - 1) * nc + (i - 1)]; }
  std::int32_t flag(int i, int j) const { return f[static_cast<std::size_t>(j - 1) * nc + (i - 1)]; }
  const float* coef(int i, int j) const { return &d[6 * (static_cast<std::size_t>(j - 1) * nc + (i - 1))]; }
  const double* sums(int i, int j) const { return &s[4 * (static_cast<std::size_t>(j - 1) * nc + (i - 1))]; }
  CurvmnResult solve(int maxit, float tol = 1.0e-4f) { return CURVMN(z, f, d, nc, nr, tol, maxit, relaxation()); }
};

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override { relaxation().growth_counter = 0; }
};

TEST_F(Kernel, TooSmallBlockIsLeftAlone) {
  Block b(4, 20);
  for (std::size_t k = 0; k < b.z.size(); ++k) b.z[k] = static_cast<float>(k % 7);
  const std::vector<float> before = b.z;
  const CurvmnResult r = b.solve(100);
  EXPECT_EQ(r.nit, 0);
  EXPECT_EQ(b.z, before);
}

TEST_F(Kernel, ConstantSurfaceConvergesAtOnce) {
  Block b(12, 9, 3.25f);
  const CurvmnResult r = b.solve(100);
  EXPECT_EQ(r.nit, 1);
  EXPECT_EQ(r.err0, 0.0f);
  EXPECT_EQ(r.err1, 0.0f);
  // Edge nodes may move by an ulp: their equations multiply by rounded reciprocals (0.14285713).
  for (float v : b.z) EXPECT_FLOAT_EQ(v, 3.25f);
}

TEST_F(Kernel, SweepLimitStopsEarly) {
  Block b(15, 15);
  b.at(8, 8) = 10.0f;  // a spike the sweeps smooth away slowly
  const CurvmnResult r = b.solve(3);
  EXPECT_EQ(r.nit, 3);
  EXPECT_GT(r.err0, 0.0f);
}

// A constrained equation that amplifies (reciprocal diagonal 3, nothing else) makes the second sweep
// change more than 1.5 times the first: the iteration stops there and ERR1 keeps the first sweep's.
TEST_F(Kernel, DivergenceStopsAndKeepsThePreviousError) {
  Block b(12, 12, 1.0f);
  const std::size_t p = 5 * 12 + 5;
  b.f[p] = 1;
  b.d[6 * p + 5] = 3.0f;
  b.z[p] = 2.0f;
  const CurvmnResult r = b.solve(200);
  EXPECT_EQ(r.nit, 2);
  EXPECT_GT(r.err0, 0.0f);
  EXPECT_EQ(r.err1, r.err0);
}

// Every equation (interior, constrained in each quadrant, free edges and corners) is satisfied by a
// plane, so a plane start surface with data taken from the same plane stays where it is.
TEST_F(Kernel, PlaneIsAFixedPoint) {
  const int nc = 13, nr = 11;
  auto plane = [](float x, float y) { return 0.75f * x - 0.5f * y + 2.0f; };
  Block b(nc, nr);
  for (int j = 1; j <= nr; ++j)
    for (int i = 1; i <= nc; ++i) b.at(i, j) = plane(static_cast<float>(i), static_cast<float>(j));
  // One datum in each quadrant around four interior nodes, one exactly on a node, one on an edge node.
  const std::vector<float> pts = {5.2f, 5.3f,  plane(5.2f, 5.3f),  7.7f, 4.6f, plane(7.7f, 4.6f),
                                  4.8f, 7.25f, plane(4.8f, 7.25f), 9.4f, 6.6f, plane(9.4f, 6.6f),
                                  10.0f, 8.0f, plane(10.0f, 8.0f), 1.3f, 2.2f, plane(1.3f, 2.2f)};
  ASSIGN(10.0f, 0.0f, 0.0f, nc, nr, b.d, b.s, pts);
  BWTS(false, 10.0f, 0.0f, nc, nr, b.z, b.f, b.d, b.s);
  EXPECT_EQ(b.flag(5, 5), 1);  // data north-east of the node
  EXPECT_EQ(b.flag(8, 5), 3);  // south-west
  EXPECT_EQ(b.flag(5, 7), 2);  // north-west
  EXPECT_EQ(b.flag(9, 7), 4);  // south-east
  EXPECT_EQ(b.flag(10, 8), -1);
  const std::vector<float> before = b.z;
  b.solve(50);
  for (std::size_t k = 0; k < b.z.size(); ++k)
    EXPECT_NEAR(b.z[k], before[k], 2.0e-5f) << "node " << k;  // float rounding of the stencils only
}

// From a flat start, data sampled from a plane pull the whole block onto that plane.
TEST_F(Kernel, ConvergesToPlaneThroughData) {
  const int nc = 24, nr = 20;
  auto plane = [](float x, float y) { return 0.3f * x + 0.2f * y - 1.0f; };
  Block b(nc, nr);
  std::vector<float> pts;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 8; ++i) {
      const float x = 1.4f + 3.03f * i + 0.37f * (j % 3), y = 1.2f + 2.9f * j + 0.21f * (i % 4);
      pts.insert(pts.end(), {x, y, plane(x, y)});
    }
  ASSIGN(10.0f, 0.0f, 0.0f, nc, nr, b.d, b.s, pts);
  BWTS(false, 10.0f, 0.0f, nc, nr, b.z, b.f, b.d, b.s);
  const CurvmnResult r = b.solve(2000, 1.0e-6f);
  EXPECT_GT(r.nit, 5);
  double sum2 = 0.0, worst = 0.0;
  for (int j = 1; j <= nr; ++j)
    for (int i = 1; i <= nc; ++i) {
      const double e = b.at(i, j) - plane(static_cast<float>(i), static_cast<float>(j));
      sum2 += e * e;
      worst = std::max(worst, std::fabs(e));
    }
  // Loose: the sweeps stop on a small change per sweep (or stagnation) while the slowest modes, at
  // the free edges far from data, still carry a few 1e-2 of the flat start's error of up to 7.
  EXPECT_LT(worst, 0.05);
  EXPECT_LT(std::sqrt(sum2 / (nc * nr)), 0.01);
}

TEST_F(Kernel, DatumOnInteriorNodeStaysFixed) {
  const int nc = 15, nr = 13;
  Block b(nc, nr);
  const std::vector<float> pts = {7.0f, 6.0f, 4.5f};
  ASSIGN(10.0f, 0.0f, 0.0f, nc, nr, b.d, b.s, pts);
  BWTS(false, 10.0f, 0.0f, nc, nr, b.z, b.f, b.d, b.s);
  EXPECT_EQ(b.flag(7, 6), -1);
  EXPECT_EQ(b.at(7, 6), 4.5f);
  b.solve(512);
  EXPECT_EQ(b.at(7, 6), 4.5f);
  // The surface through one datum tends to the flat one at its value; from a flat start at 0 the
  // neighbours have risen close to it while the far corner still lags behind.
  EXPECT_NEAR(b.at(8, 6), 4.5f, 0.5f);
  EXPECT_NEAR(b.at(7, 7), 4.5f, 0.5f);
  EXPECT_GT(b.at(8, 6), b.at(15, 13));
}

TEST_F(Kernel, AssignRoundsHalfToLowerNode) {
  struct Case {
    float u, v;
    int i, j;
  } cases[] = {{3.5f, 2.0f, 3, 2}, {3.51f, 2.0f, 4, 2}, {2.0f, 4.5f, 2, 4}, {2.49f, 4.4f, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.u << "," << c.v);
    Block b(6, 6, 0.0f, 1.0f);
    const std::vector<float> pt = {c.u, c.v, 1.0f};
    ASSIGN(0.0f, 0.0f, 0.0f, 6, 6, b.d, b.s, pt);
    for (int j = 1; j <= 6; ++j)
      for (int i = 1; i <= 6; ++i) EXPECT_EQ(b.coef(i, j)[5] == 1.0f && b.coef(i, j)[0] < 1.0f, i == c.i && j == c.j);
  }
}

TEST_F(Kernel, AssignModes) {
  // Nearest mode keeps the closest point; offsets are the point minus the node.
  Block nearest(6, 6, 0.0f, 1.0f);
  const std::vector<float> pts = {3.3f, 2.0f, 5.0f, 2.9f, 2.1f, 7.0f, 12.0f, 2.0f, 9.0f};
  ASSIGN(0.0f, 1.0f, 0.0f, 6, 6, nearest.d, nearest.s, pts);  // xoff 1: u 3.3 is block column 2.3
  const float* d = nearest.coef(2, 2);
  EXPECT_NEAR(d[1], -0.1f, 1e-6f);
  EXPECT_NEAR(d[2], 0.1f, 1e-6f);
  EXPECT_EQ(d[5], 7.0f);
  EXPECT_NEAR(d[0], 0.02f, 1e-6f);
  // Weighted mode: w = 1 / (d² + tw).
  Block weighted(6, 6);
  ASSIGN(1.0f, 1.0f, 0.0f, 6, 6, weighted.d, weighted.s, pts);
  const float w1 = 1.0f / (0.09f + 1.0f), w2 = 1.0f / (0.02f + 1.0f);
  const double* s = weighted.sums(2, 2);
  EXPECT_NEAR(s[0], w1 + w2, 1e-5f);
  EXPECT_NEAR(s[1], w1 * 0.3f - w2 * 0.1f, 1e-5f);
  EXPECT_NEAR(s[2], w2 * 0.1f, 1e-5f);
  EXPECT_NEAR(s[3], w1 * 5.0f + w2 * 7.0f, 1e-4f);
}

TEST_F(Kernel, QuadrantFlagsAndFixedNodes) {
  struct Case {
    float dx, dy;
    std::int32_t flag;
  } cases[] = {{-0.2f, -0.2f, 3}, {0.2f, -0.2f, 4}, {-0.2f, 0.2f, 2}, {0.2f, 0.2f, 1},
               {0.0f, 0.3f, 1},   {0.03f, -0.03f, -1}, {0.0f, 0.0f, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
    Block b(9, 9, 0.0f);
    const std::vector<float> pt = {5.0f + c.dx, 5.0f + c.dy, 2.0f};
    ASSIGN(10.0f, 0.0f, 0.0f, 9, 9, b.d, b.s, pt);
    BWTS(true, 10.0f, 0.0f, 9, 9, b.z, b.f, b.d, b.s);
    EXPECT_EQ(b.flag(5, 5), c.flag);
    EXPECT_NEAR(b.at(5, 5), 2.0f, 1e-6f);  // setz writes the data mean
  }
}

// Coefficients of the constrained equation for a datum at (x, y) = (0.25, 0.5) from its node.
TEST_F(Kernel, ConstrainedCoefficients) {
  Block b(9, 9);
  const std::vector<float> pt = {5.25f, 5.5f, 3.0f};
  ASSIGN(10.0f, 0.0f, 0.0f, 9, 9, b.d, b.s, pt);
  BWTS(false, 10.0f, 0.0f, 9, 9, b.z, b.f, b.d, b.s);
  // t = (x + 2y + 1)x = 0.5625; b5 = 4 / (t + y² + y) = 4 / 1.3125; b4 = b5·t/2 - 1; b3 = b5·x;
  // b1 = (y + 1)·b3 - 2·b4.
  const double x = 0.25, y = 0.5, t = (x + 2 * y + 1) * x, b5 = 4 / (t + y * y + y), b4 = b5 * t / 2 - 1,
               b3 = b5 * x, b1 = (y + 1) * b3 - 2 * b4;
  const double d2 = (b3 + 2) - (b5 * y * y + 2 * b4 + b1), d1 = (b1 + b4) - b3;
  const float* d = b.coef(5, 5);
  EXPECT_NEAR(d[0], d1, 1e-5);
  EXPECT_NEAR(d[1], d2, 1e-5);
  EXPECT_NEAR(d[2], b1, 1e-5);
  EXPECT_NEAR(d[3], b4, 1e-5);
  EXPECT_NEAR(d[4], b5 * 3.0, 1e-5);
  EXPECT_NEAR(d[5], 1 / (d1 + 1 + d2 + b1 + b4 + b5), 1e-6);
}

// An increase of the sweep error lowers the relaxation factor only on its second occurrence, and the
// occurrences are counted across calls: the counter lives outside CURVMN.
TEST_F(Kernel, GrowthCounterPersistsAcrossCalls) {
  auto run = [](std::int32_t counter_before, std::int32_t* counter_after) {
    relaxation().growth_counter = counter_before;
    Block b(9, 9);
    for (int j = 1; j <= 9; ++j)
      for (int i = 1; i <= 9; ++i) b.at(i, j) = static_cast<float>((i * 7 + j * 13) % 11);
    const CurvmnResult r = b.solve(512);
    *counter_after = relaxation().growth_counter;
    return std::make_pair(r, b.z);
  };
  std::int32_t after0 = 0, after0again = 0, after1 = 0;
  const auto first = run(0, &after0);
  const auto repeat = run(0, &after0again);
  const auto primed = run(1, &after1);
  EXPECT_EQ(first.second, repeat.second);  // same counter, same start: same sweeps
  EXPECT_EQ(after0, after0again);
  // This start surface makes the error grow at some sweep: the counter is left moved, and a primed
  // counter (as an earlier block leaves it) lowers the relaxation at once and so changes the result.
  EXPECT_NE(after0, 0);
  EXPECT_NE(first.second, primed.second);
}

// The skewed front of several rows gives the values of one row after the other, bit for bit, for
// every kind of node (free, constrained in each quadrant, fixed, edges) and any block shape.
TEST_F(Kernel, BandsGiveTheSameSweeps) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (auto [nc, nr] : {std::pair{5, 5}, std::pair{9, 13}, std::pair{31, 17}, std::pair{6, 40}}) {
    SCOPED_TRACE(::testing::Message() << nc << "x" << nr);
    Block b(nc, nr);
    for (float& v : b.z) v = 10.0f * u(gen);
    std::vector<float> pts;
    for (int k = 0; k < nc * nr / 3; ++k)
      pts.insert(pts.end(), {1.0f + (nc - 1) * u(gen), 1.0f + (nr - 1) * u(gen), 5.0f * u(gen)});
    ASSIGN(10.0f, 0.0f, 0.0f, nc, nr, b.d, b.s, pts);
    BWTS(false, 10.0f, 0.0f, nc, nr, b.z, b.f, b.d, b.s);
    std::vector<std::vector<float>> results;
    std::vector<CurvmnResult> stats;
    for (int band : {1, 2, 3, 4, 8}) {
      std::vector<float> z = b.z;
      relaxation().growth_counter = 0;
      stats.push_back(detail::curvmn_in_bands(z, b.f, b.d, nc, nr, 1.0e-4f, 200, band, relaxation()));
      results.push_back(z);
    }
    for (std::size_t k = 1; k < results.size(); ++k) {
      EXPECT_EQ(results[k], results[0]);
      EXPECT_EQ(stats[k].nit, stats[0].nit);
      EXPECT_EQ(stats[k].err0, stats[0].err0);
      EXPECT_EQ(stats[k].err1, stats[0].err1);
    }
  }
}

}  // namespace
}  // namespace devarev::minc
