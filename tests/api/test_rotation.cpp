// Rotation and quarter turn of grids in memory: the same values as the file job, map coordinates
// kept to float64 precision, and the quarter turn's nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "devarev/rotation.h"
#include "io/io.h"
#include "rotation/rotation.h"
#include "support/test_support.h"

namespace {

using devarev::Context;
using devarev::Grid;
using devarev::GridGeometry;
using devarev::RowOrder;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Grid small_grid() {
  Grid g;
  g.nx = 5;
  g.ny = 4;
  g.x0 = -2;
  g.y0 = -1.5;
  g.dx = 1;
  g.dy = 1;
  g.crs = "EPSG:32633";
  for (int j = 0; j < g.ny; ++j)
    for (int i = 0; i < g.nx; ++i) g.values.push_back(static_cast<float>(i * i) - 0.5f * static_cast<float>(j) + 3.0f);
  g.at(3, 2) = kNaN;
  return g;
}

// About the origin the API hands GEOROT the caller's numbers unchanged: every node as the file job.
TEST(RotateApi, EqualsTheFileJobAboutTheOrigin) {
  const Grid g = small_grid();
  devarev::RotationOptions o;
  o.angle = 30;
  o.centre_x = 0;
  o.centre_y = 0;
  GridGeometry out;
  out.nx = 7;
  out.ny = 6;
  out.x0 = -3;
  out.y0 = -2.5;
  out.dx = 0.75;
  out.dy = 1;
  o.output = out;
  Context context;
  const Grid r = devarev::rotate(context, g, o);

  devarev::test::ScopedWorkDir wd;
  devarev::io::Grid file;
  file.header.nx = g.nx;
  file.header.ny = g.ny;
  file.header.dx = g.dx;
  file.header.dy = g.dy;
  file.header.x0 = g.x0;
  file.header.y0 = g.y0;
  file.values = g.values;
  for (float& z : file.values)
    if (std::isnan(z)) z = devarev::kNull;
  ASSERT_TRUE(devarev::io::write_grid("in.grd", file));
  devarev::rotation::RotationParams p{1, 1, -2, -1.5f, 5, 4, 0.75f, 1, -3, -2.5f, 7, 6, 30, 0, 0, 0, 0, 1, 1, 1, 0, 0};
  std::vector<float> row(7);
  ASSERT_TRUE(devarev::rotation::GEOROT("in.grd", "out.grd", p, row));
  const auto expected = devarev::io::read_grid("out.grd");
  ASSERT_TRUE(expected);

  ASSERT_TRUE(r.same_nodes(out));
  EXPECT_EQ(r.crs, g.crs);
  ASSERT_EQ(r.values.size(), expected->values.size());
  int valid = 0, nulls = 0;
  for (std::size_t k = 0; k < r.values.size(); ++k) {
    if (expected->values[k] == devarev::kNull) {
      EXPECT_TRUE(std::isnan(r.values[k])) << k;
      ++nulls;
    } else {
      EXPECT_EQ(r.values[k], expected->values[k]) << k;
      ++valid;
    }
  }
  EXPECT_GT(valid, 10);
  EXPECT_GT(nulls, 5);  // corners outside the source and the cells touching its NaN node
}

// A UTM-sized origin with half-metre spacing: the resampled plane matches the plane at the output
// nodes. In float32 map coordinates the northings would be rounded to half a metre.
TEST(RotateApi, UtmOriginKeepsSubMetrePrecision) {
  Grid g;
  g.nx = g.ny = 21;
  g.x0 = 500000.25;
  g.y0 = 6123456.75;
  g.dx = g.dy = 0.5;
  g.order = RowOrder::north_up;
  g.values.resize(21 * 21);
  const auto plane = [&](double x, double y) { return 2.0 * (x - g.x0) + 3.0 * (y - g.y0); };
  for (int j = 0; j < g.ny; ++j)
    for (int i = 0; i < g.nx; ++i) g.at(i, j) = static_cast<float>(plane(g.x(i), g.y(j)));
  devarev::RotationOptions o;
  o.angle = 30;
  Context context;
  const Grid r = devarev::rotate(context, g, o);
  EXPECT_EQ(r.order, RowOrder::north_up);
  const double xc = g.x0 + 5.0, yc = g.y0 + 5.0;
  const double a = 30 * 3.14159265358979323846 / 180.0;
  int valid = 0;
  double worst = 0;
  for (int j = 0; j < r.ny; ++j)
    for (int i = 0; i < r.nx; ++i) {
      const float z = r.at(i, j);
      if (std::isnan(z)) continue;
      const double x = r.x(i) - xc, y = r.y(j) - yc;
      const double u = x * std::cos(a) - y * std::sin(a), v = x * std::sin(a) + y * std::cos(a);
      if (std::fabs(u) > 4.999 || std::fabs(v) > 4.999) continue;  // beyond the last column or row: not interpolated
      worst = std::max(worst, std::fabs(z - plane(xc + u, yc + v)));
      ++valid;
    }
  EXPECT_GT(valid, 200);
  EXPECT_LT(worst, 1e-3);
  // The output's origin is a corner of the rotated grid, in float64.
  EXPECT_NEAR(r.x0, xc - 5.0 * (std::cos(a) + std::sin(a)), 1e-6);
}

TEST(QuarterTurnApi, TwoByThreeGrid) {
  Grid g;
  g.nx = 2;
  g.ny = 3;
  g.x0 = 10;
  g.y0 = 20;
  g.dx = 1;
  g.dy = 2;
  g.crs = "EPSG:32633";
  g.values = {1, 2, 3, 4, 5, kNaN};  // south-up rows (1 2), (3 4), (5 NaN)
  Context context;
  const Grid t = devarev::quarter_turn(context, g);
  EXPECT_EQ(t.nx, 3);
  EXPECT_EQ(t.ny, 2);
  EXPECT_EQ(t.dx, 2);
  EXPECT_EQ(t.dy, 1);
  EXPECT_EQ(t.x0, -24);  // node (x, y) comes to (-y, x)
  EXPECT_EQ(t.y0, 10);
  EXPECT_TRUE(t.crs.empty());
  EXPECT_EQ(t.order, RowOrder::south_up);
  const std::vector<float> want = {5, 3, 1, kNaN, 4, 2};
  ASSERT_EQ(t.values.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (std::isnan(want[k])) EXPECT_TRUE(std::isnan(t.values[k]));
    else EXPECT_EQ(t.values[k], want[k]) << k;
  }
  // Every input node lands where (x, y) -> (-y, x) puts it.
  for (int j = 0; j < g.ny; ++j)
    for (int i = 0; i < g.nx; ++i) {
      const double tx = -g.y(j), ty = g.x(i);
      const auto ti = static_cast<int>((tx - t.x0) / t.dx), tj = static_cast<int>((ty - t.y0) / t.dy);
      if (std::isnan(g.at(i, j))) EXPECT_TRUE(std::isnan(t.at(ti, tj)));
      else EXPECT_EQ(t.at(ti, tj), g.at(i, j));
    }
  // Four turns give the grid back.
  Grid four = g;
  for (int k = 0; k < 4; ++k) four = devarev::quarter_turn(context, four);
  EXPECT_TRUE(four.same_nodes(g));
}

TEST(RotationApi, ArgumentsOutsideTheirDomain) {
  Context context;
  Grid short_values = small_grid();
  short_values.values.pop_back();
  Grid no_spacing = small_grid();
  no_spacing.dx = 0;
  for (const Grid* g : {&short_values, &no_spacing}) {
    try {
      devarev::quarter_turn(context, *g);
      ADD_FAILURE() << "no error";
    } catch (const devarev::Error& e) {
      EXPECT_EQ(e.status(), -996);
      EXPECT_EQ(e.job(), devarev::Job::rotation);
    }
    EXPECT_THROW(devarev::rotate(context, *g, {}), devarev::Error);
  }
  devarev::RotationOptions o;
  o.angle = std::numeric_limits<double>::infinity();
  EXPECT_THROW(devarev::rotate(context, small_grid(), o), devarev::Error);
  GridGeometry empty;
  o.angle = 0;
  o.output = empty;
  EXPECT_THROW(devarev::rotate(context, small_grid(), o), devarev::Error);
}

}  // namespace
