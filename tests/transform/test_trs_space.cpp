// TRS roads in the space domain, the Euler road and the spectral-slope road, through the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>

#include "fixtures.h"

namespace devarev::transform {
namespace {

using testing::TopDownGrid;

double sphere_gz(double x, double y, double x0, double y0, double h) {
  const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
  return 1.0e3 * h / std::pow(r2 + h * h, 1.5);
}

// Relative RMS difference of two stacked headerless grids (product k of each) over the interior.
double stacked_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int k, int nx,
                          int ny, int margin, double sign = 1) {
  double num = 0, den = 0;
  const std::size_t base = static_cast<std::size_t>(k) * nx * ny * 4;
  for (int r = margin; r < ny - margin; ++r)
    for (int c = margin; c < nx - margin; ++c) {
      const std::size_t at = base + (static_cast<std::size_t>(r) * nx + c) * 4;
      const double u = sign * test::load<float>(a, at), v = test::load<float>(b, at);
      num += (u - v) * (u - v);
      den += v * v;
    }
  return std::sqrt(num / den);
}

struct DomainCase {
  const char* what;
  int index;
  double depth;  // grid intervals
  int product;   // grid of the 205 stack, -1 for a single filter
  double tolerance;
  double sign = 1;  // of the space-domain product against the wavenumber road's
};

TEST(TrsSpace, SpaceAndWavenumberDomainsAgreeInTheInterior) {
  // The symmetric 21-node operators sample the responses at multiples of 1/21 cycle per interval, the
  // asymmetric ones on a lattice 13 times finer before their taper; the cusp of
  // |f| at the origin and the truncated kernels make the space domain poorest for deep sources, the
  // wavenumber road tapers its derivatives above 0.125 cycles: bounds measured against that, for
  // sources where both domains resolve the field.
  const DomainCase cases[] = {
      {"continuation 2", 101, 4, -1, 0.15},        {"vertical derivative", 102, 4, -1, 0.30},
      {"total gradient", 106, 4, -1, 0.20},        {"205: the input", 205, 8, 0, 1e-7},
      {"205: d2/dx2", 205, 8, 6, 0.06},            {"205: d2/dy2", 205, 8, 7, 0.06},
      {"205: second vertical derivative", 205, 8, 8, 0.06},
      {"205: vertical derivative", 205, 8, 3, 0.35},  // the |f| cusp again, 29 % measured at depth 8
      {"205: total gradient", 205, 8, 14, 0.15},
      // First-order products (before the finer design lattice and the tapers: 86 %, 86 %, 86 %, 958 %,
      // 958 %, 85 %, 55 %, 55 %). The cross derivative d2/dxdy is fixed to fx·fy in both roads, whose
      // x axes are mirrored (the reference azimuth of the others is turned for the space road): the
      // products have opposite signs.
      {"horizontal derivative", 204, 8, -1, 0.02}, {"205: d/dx", 205, 8, 1, 0.02},
      {"205: d/dy", 205, 8, 2, 0.02},              {"205: d2/dxdz", 205, 8, 4, 0.12},
      {"205: d2/dydz", 205, 8, 5, 0.12},           {"205: d2/dxdy", 205, 8, 9, 0.08, -1},
      // The kernel of izdx and izdy falls as 1/r²: a 21-node operator loses the part of a field
      // 8 nodes deep beyond it (45 % measured, against the closed form 50 %; window 61 on a pole
      // anomaly: 2.5 %, see test_convolution).
      {"205: izdx", 205, 8, 11, 0.5},              {"205: izdy", 205, 8, 12, 0.5},
  };
  // Both domains of each (index, depth) run once; the 205 stack serves several products.
  std::map<std::pair<int, double>, std::array<std::vector<unsigned char>, 2>> runs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& outs = runs[{c.index, c.depth}];
    if (outs[0].empty()) {
      test::ScopedWorkDir wd;
      const TopDownGrid in =
          testing::sample(128, 128, 1.0f, [&](double x, double y) { return sphere_gz(x, y, 64.3, 63.6, c.depth); });
      testing::write_grid_file("in.grd", in);
      for (int ifft : {0, 1}) {
        TrsRequest q = testing::request(in, c.index, ifft, 21);
        q.par[5] = 1.0f;                            // derivative order
        q.par[6] = c.index == 101 ? 2.0f : 0.0f;  // continuation level, reference azimuth
        ASSERT_EQ(TRS(testing::state(), q, {}).status, 0) << ifft;
        outs[ifft] = test::read_bytes("out.grd");
        if (c.product < 0) outs[ifft].erase(outs[ifft].begin(), outs[ifft].begin() + 512);  // the header
      }
      EXPECT_TRUE(wd.scratch_files().empty());
    }
    ASSERT_EQ(outs[0].size(), (c.product < 0 ? 1u : 16u) * 128u * 128u * 4u);
    EXPECT_LT(stacked_difference(outs[0], outs[1], std::max(c.product, 0), 128, 128, 32, c.sign), c.tolerance);
  }
}

TEST(TrsSpace, SeveralLevelsAndTheDerivedStack) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = testing::sample(40, 30, 1.0f, [&](double x, double y) { return sphere_gz(x, y, 20, 15, 4); });
  testing::write_grid_file("in.grd", in);
  // Levels 0, 1, 2 (PAR(6) = 0, PAR(7) = 3, PAR(3) = 1): three headerless grids; level 0 is the
  // identity operator (response 1 everywhere), so the first grid is the input.
  TrsRequest q = testing::request(in, 114, 0, 7);
  q.itrend = 1;  // the plane removed before filtering comes back
  q.par[5] = 0;
  q.par[6] = 3;
  q.par[2] = 1;
  ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
  const auto stack = test::read_bytes("out.grd");
  ASSERT_EQ(stack.size(), 3u * 40u * 30u * 4u);
  for (std::size_t k = 0; k < in.values.size(); ++k)
    // GPROL(0) = 1: the designed operator is a unit impulse up to float rounding of its 16 terms.
    ASSERT_NEAR(test::load<float>(stack, 4 * k), in.values[k], 1e-4 * std::fabs(in.values[k]) + 1e-6);
  EXPECT_TRUE(wd.scratch_files().empty());

  // PAR(7) <= PAR(6): no level, and no output file (an old one is deleted).
  test::write_bytes("out.grd", "old", 3);
  q.par[6] = 0;
  ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
  EXPECT_FALSE(io::file_exists("out.grd"));

  // 205: sixteen grids, with a 10 ms pause after each of them.
  TrsRequest d = testing::request(in, 205, 0, 7);
  d.par[5] = 1;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TRS(testing::state(), d, {}).status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(160));
  EXPECT_EQ(test::read_bytes("out.grd").size(), 16u * 40u * 30u * 4u);
  EXPECT_TRUE(wd.scratch_files().empty());
}

TEST(TrsSpace, StatusesOfTheSpaceEulerAndSlopeRoads) {
  struct Case {
    const char* what;
    int index, nwin, ifft;
    std::function<void(TrsRequest&)> set;
    int status;
  };
  auto euler = [](float step, float thr, float si) {
    return [=](TrsRequest& q) {
      q.par[5] = step;
      q.par[4] = thr;
      q.par[7] = si;
    };
  };
  const Case cases[] = {
      {"150 has no space-domain form", 150, 5, 0, [](TrsRequest&) {}, -3002},
      {"115 has no space-domain form", 115, 5, 0, [](TrsRequest&) {}, -3002},
      {"operator over 501 nodes", 101, 503, 0, [](TrsRequest&) {}, -1003},
      {"Euler threshold 0.5", 107, 5, 0, euler(1, 0.5f, 1), -1004},
      {"Euler step 0", 107, 5, 0, euler(0, 10, 1), -1003},
      {"Euler step 21", 107, 5, 0, euler(21, 10, 1), -1003},
      {"Euler SI 6", 107, 5, 0, euler(1, 10, 6), -1005},
      {"Euler window 23", 107, 23, 0, euler(1, 10, 1), -1003},
      {"Euler window larger than the grid", 107, 11, 0, euler(1, 10, 1), -1006},
      {"Euler NaN step", 107, 5, 0, euler(NAN, 10, 1), -1003},
      {"slope window 3 (h = 1)", 108, 4, 0, [](TrsRequest& q) { q.par[5] = 1; }, -996},
      {"slope step 0", 108, 33, 0, [](TrsRequest& q) { q.par[5] = 0; }, -996},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedWorkDir wd;
    const TopDownGrid in = testing::sample(36, 36, 1.0f, [&](double x, double y) { return sphere_gz(x, y, 18, 18, 4); });
    testing::write_grid_file("in.grd", in);
    TrsRequest q = testing::request(in, c.index, c.ifft, c.nwin);
    c.set(q);
    EXPECT_EQ(TRS(testing::state(), q, {}).status, c.status);
    EXPECT_TRUE(wd.scratch_files().empty());
    if (c.index == 107) {
      EXPECT_EQ(test::file_lines("out.grd").size(), 5u);  // the table holds its header only
    }
    if (c.index == 150) {
      const auto log = test::file_lines("trs.log");
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[1].size(), 80u);
    }
  }
}

TEST(TrsSpace, GridOfNullsThroughEachRoad) {
  // The Euler road has no window to solve (0 solutions, a table of header lines); the roads that
  // extend the grid stop with the extension's status for a grid without data.
  struct Case {
    int index, nwin, status;
    std::size_t table_lines;
  };
  for (const Case c : {Case{107, 5, 0, 5}, Case{101, 5, -1, 0}, Case{108, 33, -1, 0}, Case{205, 5, -1, 0}}) {
    SCOPED_TRACE(c.index);
    test::ScopedWorkDir wd;
    const TopDownGrid in = testing::sample(40, 40, 1.0f, [](double, double) { return -1.0e32; });
    testing::write_grid_file("in.grd", in);
    TrsRequest q = testing::request(in, c.index, 0, c.nwin);
    q.par[4] = 10;  // Euler threshold
    q.par[5] = 1;   // Euler and slope step, derivative order
    EXPECT_EQ(TRS(testing::state(), q, {}).status, c.status);
    EXPECT_EQ(test::file_lines("out.grd").size(), c.table_lines);
    EXPECT_TRUE(wd.scratch_files().empty());
  }
}

TEST(TrsSpace, EulerAndSlopeRoadsWriteTheirTables) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = testing::sample(64, 64, 5.0f, [&](double x, double y) { return sphere_gz(x, y, 150, 170, 25) * 10; });
  testing::write_grid_file("in.grd", in, 1);
  TrsRequest q = testing::request(in, 107, 0, 11);
  q.par[5] = 2;   // step
  q.par[4] = 20;  // threshold
  q.par[7] = 2;   // SI
  const TrsResult r = TRS(testing::state(), q, {});
  ASSERT_GT(r.status, 0);  // the number of solutions
  EXPECT_EQ(test::file_lines("out.grd").size(), 5u + static_cast<std::size_t>(r.status));
  const auto log = test::file_lines("trs.log");
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[log.size() - 2].substr(0, 28), "Total number of solutions : ");
  EXPECT_EQ(std::stoi(log[log.size() - 2].substr(28, 8)), r.status);
  EXPECT_TRUE(wd.scratch_files().empty());

  TrsRequest s = testing::request(in, 108, 0, 33);  // h = 16
  s.par[5] = 8;                                     // SSN
  ASSERT_EQ(TRS(testing::state(), s, {}).status, 0);
  EXPECT_EQ(s.nwin, 16);
  // Centre rows and columns 8, 16, .., 56: 7 × 7 windows.
  EXPECT_EQ(test::file_lines("out.grd").size(), 2u + 49u);
  EXPECT_TRUE(wd.scratch_files().empty());
}

}  // namespace
}  // namespace devarev::transform
