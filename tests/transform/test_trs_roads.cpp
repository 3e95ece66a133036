// TRS roads: both wavenumber modes agree, several levels, fifteen products, hole filling, row order.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

namespace devarev::transform {
namespace {

using testing::TopDownGrid;

double sphere_gz(double x, double y, double x0, double y0, double h) {
  const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
  return 1000 * h / std::pow(r2 + h * h, 1.5);
}

// 250 × 250 so that the processing lattice with n = 3 is 256 × 256, enough for the out-of-core road.
// With a spacing other than 1 the field keeps its shape in grid units (coordinates are scaled).
TopDownGrid smooth_field(float spacing = 1.0f) {
  return testing::sample(250, 250, spacing, [spacing](double x, double y) {
    x /= spacing;
    y /= spacing;
    return sphere_gz(x, y, 120, 130, 12) + sphere_gz(x, y, 60, 70, 9) + 0.01 * x;
  });
}

TopDownGrid run_trs(TrsRequest q) {
  const TrsResult r = TRS(testing::state(), q, {});
  EXPECT_EQ(r.status, 0);
  return testing::read_output(q.outfile);
}

TEST(TrsModes, InMemoryAndOnFilesAgree) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = smooth_field(2.0f);  // spacing 2: derivatives per unit distance in both modes
  testing::write_grid_file("in.grd", in);
  struct Case {
    std::int32_t index;
    double tolerance;
    const char* why;
  };
  const Case cases[] = {
      {102, 1e-5, "same response, transforms differ only in float32 rounding"},
      {204, 1e-5, "same response"},
      {201, 1e-5, "same response"},
      {106, 0.02, "spectral horizontal derivatives in memory, 3x3 differences on files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TrsRequest q = testing::request(in, c.index, 2, 3);  // mode 2: in memory without taper, as on files
    q.par[5] = 1.0f;
    q.par[1] = q.par[4] = 50.0f;
    q.par[6] = 30.0f;
    const TopDownGrid memory = run_trs(q);
    q.ifft = -1;
    const TopDownGrid files = run_trs(q);
    EXPECT_LT(testing::interior_relative_rms(files, memory, 20), c.tolerance) << c.why;
  }
}

TEST(TrsModes, TaperOnlyInMemoryModeOne) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = smooth_field();
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 113, 1, 3);
  const TopDownGrid one = run_trs(q);
  q.ifft = 2;
  const TopDownGrid two = run_trs(q);
  // The taper lies in the margins only: the cut-out area is the same in both modes.
  EXPECT_LT(testing::interior_relative_rms(one, two, 0), 1e-5);
}

TEST(TrsLevels, OneGridPerLevelLowestFirst) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = testing::sample(128, 128, 1.0f, [](double x, double y) { return sphere_gz(x, y, 64, 64, 6); });
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 114, 1);
  q.itrend = 1;
  q.par[5] = 0.0f;   // first level
  q.par[6] = 10.0f;  // levels below 10
  q.par[2] = 4.0f;   // step: levels 0, 4, 8
  ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
  const auto bytes = test::read_bytes("out.grd");
  ASSERT_EQ(bytes.size(), 3u * 128 * 128 * 4);
  auto level = [&](int k) {
    TopDownGrid g = in;
    std::memcpy(g.values.data(), bytes.data() + static_cast<std::size_t>(k) * 128 * 128 * 4, 128 * 128 * 4);
    return g;
  };
  EXPECT_LT(testing::interior_relative_rms(level(0), in, 0), 1e-4);  // level 0: the input itself
  for (int k = 1; k <= 2; ++k) {
    const TopDownGrid want =
        testing::sample(128, 128, 1.0f, [&](double x, double y) { return sphere_gz(x, y, 64, 64, 6 + 4.0 * k); });
    EXPECT_LT(testing::interior_relative_rms(level(k), want, 32), 0.03);  // edges excluded, as for index 101
  }
  EXPECT_TRUE(wd.scratch_files().empty());

  // No level below the top: an empty output.
  q.par[6] = 0.0f;
  ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
  EXPECT_EQ(test::read_bytes("out.grd").size(), 0u);
}

TEST(TrsProducts, FifteenGridsMatchTheirSingleFilters) {
  test::ScopedWorkDir wd;
  TopDownGrid in = smooth_field();
  in.at(100, 100) = kNull;
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 205, 1, 3);
  q.par[5] = 1.0f;
  q.par[6] = 0.0f;
  ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
  const auto bytes = test::read_bytes("out.grd");
  const std::size_t grid_bytes = 250u * 250u * 4u;
  ASSERT_EQ(bytes.size(), 16 * grid_bytes);
  auto product = [&](int k) {
    TopDownGrid g = in;
    std::memcpy(g.values.data(), bytes.data() + k * grid_bytes, grid_bytes);
    return g;
  };
  EXPECT_EQ(product(0).at(100, 100), kNull);
  EXPECT_EQ(product(7).at(100, 100), kNull);
  EXPECT_TRUE(wd.scratch_files().empty());

  // Product 3 is the vertical derivative (index 102), product 14 the total gradient (index 106).
  TrsRequest single = testing::request(in, 102, 1, 3);
  single.outfile = "single.grd";
  single.par[5] = 1.0f;
  EXPECT_LT(testing::interior_relative_rms(product(3), run_trs(single), 0), 1e-6);
  single.index = 106;
  EXPECT_LT(testing::interior_relative_rms(product(14), run_trs(single), 0), 1e-6);
  // Product 1 is the horizontal derivative of index 204 at direction 90.
  single.index = 204;
  single.par[2] = 90.0f;
  single.par[6] = 0.0f;
  EXPECT_LT(testing::interior_relative_rms(product(1), run_trs(single), 0), 1e-6);
}

TEST(TrsHoleFilling, FlagsThroughTheDriver) {
  test::ScopedWorkDir wd;
  TopDownGrid in = testing::sample(20, 20, 1.0f, [](double x, double y) { return x + 2 * y; });
  in.at(10, 10) = kNull;
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 112, 1, 3);
  for (float flag : {0.0f, 1.0f}) {
    SCOPED_TRACE(flag);
    q.par[5] = flag;
    q.itrend = 1;  // never applied to 112
    const TopDownGrid out = run_trs(q);
    // The mean of the eight neighbours of a node on a plane is the plane's value there.
    EXPECT_NEAR(out.at(10, 10), 10 + 2 * (19 - 10), 1e-4);
    EXPECT_EQ(out.at(3, 4), in.at(3, 4));
  }
  q.par[5] = -1.0f;  // HFLAG < 0: input nulls stay null
  EXPECT_EQ(run_trs(q).at(10, 10), kNull);
}

TEST(TrsRowOrder, BothCodesGiveTheSameOutput) {
  test::ScopedWorkDir wd;
  TopDownGrid in = testing::sample(60, 50, 1.0f, [](double x, double y) { return sphere_gz(x, y, 20, 35, 5); });
  in.at(7, 3) = kNull;
  for (std::int32_t index : {204, 201, 112}) {
    SCOPED_TRACE(index);
    TrsRequest q = testing::request(in, index, 1, 5);
    q.par[5] = 1.0f;
    q.par[2] = 30.0f;
    q.par[1] = q.par[4] = 40.0f;
    testing::write_grid_file("in.grd", in, -2);
    q.outfile = "top.grd";
    ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
    testing::write_grid_file("in.grd", in, 1);
    q.outfile = "bottom.grd";
    ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
    EXPECT_EQ(test::read_bytes("top.grd"), test::read_bytes("bottom.grd"));
  }
}

TEST(TrsSizes, PowerOfTwoLatticeAndMargins) {
  const ProcessingSizes s = processing_sizes(101, 5, 1, 64, 64);
  EXPECT_EQ(s.nxe, 128);
  EXPECT_EQ(s.padx, 32);
  const ProcessingSizes r = processing_sizes(101, 5, 1, 100, 20);
  EXPECT_EQ(r.nxe, 128);
  EXPECT_EQ(r.padx, 14);
  EXPECT_EQ(r.nye, 32);
  EXPECT_EQ(r.pady, 6);
  const ProcessingSizes h = processing_sizes(112, 5, 1, 100, 20);
  EXPECT_EQ(h.nxe, 100);
  EXPECT_EQ(h.padx, 0);
  const ProcessingSizes slope = processing_sizes(108, 9, 1, 100, 20);
  EXPECT_EQ(slope.nxe, 100);
  const ProcessingSizes space = processing_sizes(101, 7, 0, 100, 20);
  EXPECT_EQ(space.padx, 12);
  EXPECT_EQ(space.nxe, 124);
  EXPECT_EQ(work_floats(101, 5, 1, 64, 64), 2 * 128 * 128);
  EXPECT_EQ(work_floats(101, 5, -1, 64, 64), 0);
}


TEST(TrsModes, ResponseFactorMultipliesTheResponseInBothModes) {
  // Continuation by 5 grid intervals is exp(-2π·5·f). The same product from a continuation by 0
  // (a response of 1) times that factor, in memory and on scratch files; a factor of 1 changes nothing.
  test::ScopedWorkDir wd;
  const TopDownGrid in = smooth_field();
  testing::write_grid_file("in.grd", in);
  for (const std::int32_t ifft : {2, -1}) {
    SCOPED_TRACE(ifft);
    TrsRequest q = testing::request(in, 101, ifft, 3);
    q.par[6] = 5.0f;
    const TopDownGrid continued = run_trs(q);
    q.response_factor = [](float, float) { return 1.0f; };
    const TopDownGrid unit = run_trs(q);
    EXPECT_EQ(unit.values, continued.values);
    q.par[6] = 0.0f;
    q.response_factor = [](float fx, float fy) { return std::exp(-kTwoPi * 5.0f * std::sqrt(fx * fx + fy * fy)); };
    const TopDownGrid factored = run_trs(q);
    // Float32 evaluation of the same exponential in two places.
    EXPECT_LT(testing::interior_relative_rms(factored, continued, 0), 1e-5);
  }
}

}  // namespace
}  // namespace devarev::transform
