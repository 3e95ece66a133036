// Holes and masks: filter fill leaves no null node and keeps planes, grid --max-distance nulls
// exactly the nodes farther than the distance from every point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_run.h"

namespace devarev::test {
namespace {

// A 240 × 180 grid of f(x, y) (10 m cells) with a round hole of radius r nodes at (cx, cy), a
// small hole, and the south-west corner missing (a hole that reaches the grid's edge).
template <typename F>
void write_holed_grid(const std::string& path, F f, double r, double cx, double cy) {
  write_test_grid(path, 240, 180, 5000.0, 7000.0, 10.0, 10.0, [&](int i, int j) {
    const bool big = std::hypot(i - cx, j - cy) <= r;
    const bool small = std::hypot(i - 200.0, j - 150.0) <= 2.5;
    const bool corner = i + j < 30;
    return (big || small || corner) ? kNull : static_cast<float>(f(i, j));
  });
}

TEST(CliFill, EveryHoleIsFilledAndAPlaneComesBackAsThatPlane) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  auto plane = [](int i, int j) { return 1200.0 + 3.5 * i - 2.25 * j; };
  double lo = 1e300, hi = -1e300;
  for (int j = 1; j <= 180; ++j)
    for (int i = 1; i <= 240; ++i) lo = std::min(lo, plane(i, j)), hi = std::max(hi, plane(i, j));
  // Hole radii from a few nodes to most of the grid's height (the catalogue's fill reaches only
  // (window - 1) / 2 nodes into a hole, and is not exact on a plane).
  for (double r : {6.0, 40.0, 85.0}) {
    SCOPED_TRACE("hole radius " + std::to_string(r));
    write_holed_grid("holed.grd", plane, r, 110.0, 90.0);
    RunResult run = run_cli("filter fill holed.grd -o filled.grd --holes all");
    ASSERT_EQ(run.code, 0) << run.err;
    auto in = io::read_grid("holed.grd");
    auto out = io::read_grid("filled.grd");
    ASSERT_TRUE(in && out);
    int nulls = 0;
    double worst = 0;
    for (int j = 1; j <= 180; ++j)
      for (int i = 1; i <= 240; ++i) {
        const float v = out->at(i, j);
        if (!(v > kNullThreshold)) {
          ++nulls;
          continue;
        }
        if (in->at(i, j) > kNullThreshold) {
          ASSERT_EQ(v, in->at(i, j)) << "a valid node changed at " << i << "," << j;
        }
        worst = std::max(worst, std::fabs(v - plane(i, j)));
      }
    EXPECT_EQ(nulls, 0);
    EXPECT_LE(worst, 1e-4 * (hi - lo));
  }
  // inside: the holes within the data outline are filled, the missing corner stays null.
  write_holed_grid("holed.grd", plane, 85.0, 110.0, 90.0);
  ASSERT_EQ(run_cli("filter fill holed.grd -o inside.grd --holes inside").code, 0);
  auto inside = io::read_grid("inside.grd");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->at(1, 1), kNull);
  EXPECT_EQ(inside->at(10, 10), kNull);
  EXPECT_NEAR(inside->at(110, 90), plane(110, 90), 1e-4 * (hi - lo));
  EXPECT_NEAR(inside->at(200, 150), plane(200, 150), 1e-4 * (hi - lo));
}

// The hole of a smooth surface filled within 1.5 times the error of gmt surface (minimum
// curvature, tension 0) given the same valid nodes; skipped when gmt is not installed.
TEST(CliFill, SmoothSurfaceHoleIsAsCloseAsGmtSurface) {
  REQUIRE_CLI();
  if (std::system("gmt --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gmt is not installed";
  ScopedWorkDir wd;
  auto surface = [](int i, int j) {
    const double x = (i - 1) / 239.0, y = (j - 1) / 179.0;
    return 40.0 * std::sin(5.0 * x) * std::cos(3.5 * y) + 25.0 * std::exp(-((x - 0.4) * (x - 0.4) + (y - 0.6) * (y - 0.6)) / 0.05);
  };
  const double r = 60.0, cx = 110.0, cy = 90.0;
  write_holed_grid("holed.grd", surface, r, cx, cy);
  ASSERT_EQ(run_cli("filter fill holed.grd -o filled.grd --holes all").code, 0);
  auto in = io::read_grid("holed.grd");
  auto ours = io::read_grid("filled.grd");
  ASSERT_TRUE(in && ours);
  std::string xyz;
  for (int j = 1; j <= 180; ++j)
    for (int i = 1; i <= 240; ++i)
      if (in->at(i, j) > kNullThreshold) {
        char b[96];
        std::snprintf(b, sizeof b, "%.3f %.3f %.9g\n", 5000.0 + 10.0 * (i - 1), 7000.0 + 10.0 * (j - 1), in->at(i, j));
        xyz += b;
      }
  write_bytes("valid.xyz", xyz.data(), xyz.size());
  ASSERT_EQ(std::system("gmt surface valid.xyz -R5000/7390/7000/8790 -I10 -T0 -Ggmt.nc >/dev/null 2>&1"), 0);
  ASSERT_EQ(run_cli("convert gmt.nc -o gmt.grd").code, 0);
  auto gmt = io::read_grid("gmt.grd");
  ASSERT_TRUE(gmt);
  ASSERT_EQ(gmt->header.nx, 240);
  ASSERT_EQ(gmt->header.ny, 180);
  double ours2 = 0, gmt2 = 0;
  int n = 0;
  for (int j = 1; j <= 180; ++j)
    for (int i = 1; i <= 240; ++i)
      if (std::hypot(i - cx, j - cy) <= r) {
        ours2 += std::pow(ours->at(i, j) - surface(i, j), 2);
        gmt2 += std::pow(gmt->at(i, j) - surface(i, j), 2);
        ++n;
      }
  const double ours_rms = std::sqrt(ours2 / n), gmt_rms = std::sqrt(gmt2 / n);
  EXPECT_LE(ours_rms, 1.5 * gmt_rms) << "ours " << ours_rms << ", gmt surface " << gmt_rms;
}
// The fill is the converged minimum-curvature gridding of the valid nodes: its null nodes hold
// exactly what `grid minc` gives from the same nodes written as points.
TEST(CliFill, NullNodesGetTheMincGriddingOfTheValidNodes) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  auto surface = [](int i, int j) { return 300.0 + 20.0 * std::sin(i / 15.0) * std::cos(j / 11.0) + 0.5 * i; };
  write_holed_grid("holed.grd", surface, 30.0, 110.0, 90.0);
  ASSERT_EQ(run_cli("filter fill holed.grd -o filled.grd --holes all").code, 0);
  auto in = io::read_grid("holed.grd");
  ASSERT_TRUE(in);
  std::string csv = "x,y,z\n";
  for (int j = 1; j <= 180; ++j)
    for (int i = 1; i <= 240; ++i)
      if (in->at(i, j) > kNullThreshold) {
        char b[96];
        std::snprintf(b, sizeof b, "%.3f,%.3f,%.9g\n", 5000.0 + 10.0 * (i - 1), 7000.0 + 10.0 * (j - 1), in->at(i, j));
        csv += b;
      }
  write_bytes("valid.csv", csv.data(), csv.size());
  RunResult run = run_cli("grid minc valid.csv -o minc.grd --spacing 10 --region 5000,7390,7000,8790");
  ASSERT_EQ(run.code, 0) << run.err;
  auto filled = io::read_grid("filled.grd");
  auto minc = io::read_grid("minc.grd");
  ASSERT_TRUE(filled && minc);
  ASSERT_EQ(minc->header.nx, 240);
  ASSERT_EQ(minc->header.ny, 180);
  int nulls = 0;
  for (int j = 1; j <= 180; ++j)
    for (int i = 1; i <= 240; ++i)
      if (!(in->at(i, j) > kNullThreshold)) {
        ++nulls;
        ASSERT_EQ(filled->at(i, j), minc->at(i, j)) << i << "," << j;
      }
  EXPECT_GT(nulls, 2800);  // the round hole alone has about pi 30^2 nodes
}

// Three points and nodes at exactly the distance from one of them (a 30-40-50 triangle).
void write_three_points(const std::string& path) {
  const std::string text = "x,y,z\n0,0,1\n200,0,2\n0,160,3\n";
  write_bytes(path, text.data(), text.size());
}

TEST(CliMasks, MaxDistanceNullsExactlyTheNodesFartherThanIt) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_three_points("p.csv");
  const double px[] = {0, 200, 0}, py[] = {0, 0, 160};
  for (const std::string m : {"minc", "triangulate", "spline"}) {
    const std::string base = "grid " + m + " p.csv --spacing 10 --region -50,250,-50,210 ";
    ASSERT_EQ(run_cli(base + "-o plain.grd").code, 0) << m;
    auto plain = io::read_grid("plain.grd");
    ASSERT_TRUE(plain);
    // 50 keeps the nodes at exactly 50 (such as (30, 40)); 49.999 nulls them.
    for (double d : {50.0, 49.999}) {
      SCOPED_TRACE(m + " --max-distance " + std::to_string(d));
      RunResult r = run_cli(base + "-o masked.grd --max-distance " + std::to_string(d));
      ASSERT_EQ(r.code, 0) << r.err;
      auto g = io::read_grid("masked.grd");
      ASSERT_TRUE(g);
      ASSERT_EQ(g->header.nx, plain->header.nx);
      int kept = 0;
      for (int j = 1; j <= g->header.ny; ++j)
        for (int i = 1; i <= g->header.nx; ++i) {
          const double x = -50.0 + 10.0 * (i - 1), y = -50.0 + 10.0 * (j - 1);
          double nearest = 1e300;
          for (int k = 0; k < 3; ++k) nearest = std::min(nearest, std::hypot(x - px[k], y - py[k]));
          if (nearest > d) {
            ASSERT_EQ(g->at(i, j), kNull) << i << "," << j;
          } else {
            ASSERT_EQ(g->at(i, j), plain->at(i, j)) << i << "," << j;
            kept += g->at(i, j) > kNullThreshold;
          }
        }
      const float at_50 = g->at(9, 10);  // node (30, 40)
      if (d == 50.0) EXPECT_EQ(at_50, plain->at(9, 10));
      else EXPECT_EQ(at_50, kNull);
      EXPECT_GT(kept, 0);
      // Nearly all of the grid is null: the command says so on stderr and still succeeds.
      EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("null"), std::string::npos) << r.err;
    }
  }
}

// A single survey line: --max-distance keeps everything within the distance of it, where the
// job's search radius of the same size keeps about one node either side.
TEST(CliMasks, MaxDistanceAroundASingleLine) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  std::string text = "x,y,z\n";
  for (int k = 0; k <= 200; ++k) text += std::to_string(10 * k) + ",1000," + std::to_string(std::sin(k / 20.0)) + "\n";
  write_bytes("line.csv", text.data(), text.size());
  RunResult r = run_cli("grid minc line.csv -o g.grd --spacing 100 --region 0,2000,0,2000 --max-distance 500");
  ASSERT_EQ(r.code, 0) << r.err;
  auto g = io::read_grid("g.grd");
  ASSERT_TRUE(g);
  for (int j = 1; j <= g->header.ny; ++j)
    for (int i = 1; i <= g->header.nx; ++i) {
      const double y = 100.0 * (j - 1);
      EXPECT_EQ(g->at(i, j) > kNullThreshold, std::fabs(y - 1000.0) <= 500.0) << i << "," << j;
    }
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << "11 of 21 rows hold values: " << r.err;
}

}  // namespace
}  // namespace devarev::test
