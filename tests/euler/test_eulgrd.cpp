// EULGRD: streaming through the row ring, mask and window band, row order, statuses and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "euler/euler.h"
#include "euler_fields.h"
#include "io/io.h"
#include "support/test_support.h"

namespace {

using namespace devarev;

// Writes an NX × NY grid of values f(x, y) at spacing d from the origin with the given row order code.
void write_field(const std::string& path, int nx, int ny, float d, int row_order,
                 const std::function<float(double, double)>& f) {
  io::Grid g;
  g.header.nx = nx;
  g.header.ny = ny;
  g.header.dx = g.header.dy = d;
  g.header.row_order = row_order;
  g.values.resize(static_cast<std::size_t>(nx) * ny);
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) g.at(i, j) = f((i - 1) * d, (j - 1) * d);
  ASSERT_TRUE(io::write_grid(path, g));
}

struct StreamRun {
  euler::EulerResult result;
  std::vector<std::string> table;
  std::vector<std::string> log;
};

StreamRun run(const std::string& grid_path, int nx, int ny, float d, int n, const std::vector<float>& fcoef,
        const euler::EulerSettings& s) {
  StreamRun out;
  auto input = io::InputGrid::open(grid_path, nx, ny);
  EXPECT_TRUE(input.has_value());
  if (!input) return out;
  io::LogFile log = io::LogFile::create("trs.log");
  const euler::StreamedGrid grid{d, d, 0.0f, 0.0f, kNull};
  out.result = euler::EULGRD("table.txt", *input, grid, n, fcoef, s, &log);
  out.table = test::crlf_lines(test::read_bytes("table.txt"));
  out.log = test::crlf_lines(test::read_bytes("trs.log"));
  return out;
}

// Any quadrant of the right size for the tests that do not look at Tz.
std::vector<float> plain_quadrant(int m) {
  std::vector<float> c(static_cast<std::size_t>((m + 1) * (m + 1)), 0.01f);
  c[0] = -0.2f;
  return c;
}

TEST(Eulgrd, ConstantFieldRejectsEveryWindowOfTheCentreBandAndNullsSuppressWindows) {
  // A constant field has Tx = 0: R(1,1) = 0 rejects every window with a usable centre, so the
  // rejected count is the number of centres: rows m+1..NY−2m times columns m+1..NX−m.
  test::ScopedWorkDir wd;
  const int nx = 30, ny = 28, n = 5, m = 2;
  write_field("flat.grd", nx, ny, 10, -2, [](double, double) { return 7.0f; });
  euler::EulerSettings s;
  s.threshold = 200;
  StreamRun r = run("flat.grd", nx, ny, 10, n, plain_quadrant(m), s);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.result.solutions, 0);
  EXPECT_EQ(r.result.rejected, (ny - 3 * m) * (nx - 2 * m));
  ASSERT_EQ(r.log.size(), 5u);
  EXPECT_EQ(r.log[3], "Total number of solutions : 0       \r\n");
  EXPECT_EQ(r.log[4], "Total number rejected : " + std::string("572     ") + "\r\n");  // 22 centre rows x 26 columns
  EXPECT_EQ(r.table.size(), 5u);

  // One null at (column 15, row 12) removes the (2m+1)² centres within m nodes of it.
  write_field("holed.grd", nx, ny, 10, -2, [](double x, double y) {
    return (std::fabs(x - 140) < 1 && std::fabs(y - 110) < 1) ? kNull : 7.0f;
  });
  r = run("holed.grd", nx, ny, 10, n, plain_quadrant(m), s);
  EXPECT_EQ(r.result.rejected, (ny - 3 * m) * (nx - 2 * m) - (2 * m + 1) * (2 * m + 1));
}

TEST(Eulgrd, RowsArePlacedByTheirYForBothRowOrders) {
  // T = 0.5·x − 0.25·y + 3: Tx = 0.5 and Ty = −0.25 exactly at every node (the central differences
  // are exact on a plane), whichever order the file stores its rows in; a mirrored grid gives +0.25.
  test::ScopedWorkDir wd;
  const int nx = 24, ny = 24, n = 3;
  auto plane = [](double x, double y) { return static_cast<float>(0.5 * x - 0.25 * y + 3); };
  write_field("south_first.grd", nx, ny, 2, 1, plane);
  write_field("north_first.grd", nx, ny, 2, -2, plane);
  euler::EulerSettings s;
  s.threshold = 200;
  const StreamRun a = run("south_first.grd", nx, ny, 2, n, plain_quadrant(1), s);
  const StreamRun b = run("north_first.grd", nx, ny, 2, n, plain_quadrant(1), s);
  ASSERT_EQ(a.log.size(), 5u);
  EXPECT_EQ(a.log[0], " x deriv range :       0.5000      0.5000\r\n");
  EXPECT_EQ(a.log[1], " y deriv range :      -0.2500     -0.2500\r\n");
  EXPECT_EQ(a.log, b.log);
  EXPECT_EQ(a.table, b.table);
}

TEST(Eulgrd, StatusesAfterTheHeader) {
  struct Case {
    const char* what;
    int n, step;
    float thr, si;
    int nx;
    int status;
  };
  const Case cases[] = {
      {"step 0", 5, 0, 10, 1, 40, -1003},       {"step 21", 5, 21, 10, 1, 40, -1003},
      {"window 23", 23, 1, 10, 1, 100, -1003},  {"threshold 0.5", 5, 1, 0.5f, 1, 40, -1004},
      {"SI 6", 5, 1, 10, 6, 40, -1005},         {"grid narrower than 8m", 5, 1, 10, 1, 15, -1006},
      {"step 20 accepted", 5, 20, 10, 1, 40, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    test::ScopedWorkDir wd;
    write_field("g.grd", k.nx, 40, 1, -2, [](double x, double y) { return static_cast<float>(x * y); });
    euler::EulerSettings s;
    s.step = k.step;
    s.threshold = k.thr;
    s.structural_index = k.si;
    const int m = (k.n - 1) / 2;
    const StreamRun r = run("g.grd", k.nx, 40, 1, k.n, plain_quadrant(m), s);
    EXPECT_EQ(r.result.status, k.status);
    if (k.status != 0) {
      EXPECT_EQ(r.table.size(), 5u);
      EXPECT_TRUE(r.log.empty());  // nothing else is done
    }
  }
}

TEST(Eulgrd, HeaderLayout) {
  test::ScopedWorkDir wd;
  write_field("g.grd", 20, 20, 1, -2, [](double, double) { return 1.0f; });
  euler::EulerSettings s;
  s.structural_index = 1.5f;
  s.threshold = 15;
  s.step = 2;
  s.background = 12.3f;
  s.sensor_height = 80;
  const StreamRun r = run("g.grd", 20, 20, 1, 5, plain_quadrant(2), s);
  ASSERT_GE(r.table.size(), 5u);
  const std::string expected = std::string("Euler solutions structural index used : ") + "1.5" + ", filter width : " +
                               "5  " + ", threshold : " + "  15.0" + ", window step : " + "2  " + ", back mag : " +
                               "  12.3" + ", sensor height : " + " 80.00" + "\r\n";
  EXPECT_EQ(r.table[1], expected);
  EXPECT_EQ(r.table[1].size(), 147u);
  EXPECT_EQ(r.table[4], "(f8.0,f9.0,f10.2,1x,f4.1)\r\n");
}

}  // namespace

#include "transform/convolution.h"

namespace {

std::vector<float> vertical_derivative_operator(int n, float d) {
  transform::FilterVector fpar;
  fpar(0) = 1;
  fpar(3) = 1;  // first order
  fpar(4) = 0;  // no smoothing
  fpar(6) = 107;
  std::vector<float> fcoef;
  transform::TransformState state;
  EXPECT_EQ(transform::CLCFLT(state, d, d, n, n, fcoef, fpar, nullptr), 0);
  return fcoef;
}

TEST(Eulgrd, WindowsMatchAnIndependentLeastSquaresSolution) {
  // Four windows (step 20 on a 40 × 40 grid: centre rows 10 and 30, columns 6 and 26) recomputed here
  // from the same derivative definitions, but in double, with the full n × n operator and normal
  // equations in long double. The table's X, Y, Z and FIT must match to the precision of its fields
  // (float32 derivatives move the solutions by about 1e-4 of the window size).
  test::ScopedWorkDir wd;
  const int nx = 40, ny = 40, n = 11, m = 5;
  const float d = 5;
  const double x0 = 97.0, y0 = 113.0, depth = 30.0;
  auto field = [&](double x, double y) { return test::sphere_field(x, y, x0, y0, depth, 1e4).t; };
  write_field("field.grd", nx, ny, d, 1, [&](double x, double y) { return static_cast<float>(field(x, y)); });
  const std::vector<float> fcoef = vertical_derivative_operator(n, d);
  euler::EulerSettings s;
  s.structural_index = 2;
  s.threshold = 200;
  s.step = 20;
  s.sensor_height = 3;
  const StreamRun run_result = run("field.grd", nx, ny, d, n, fcoef, s);
  ASSERT_EQ(run_result.result.status, 0);
  const auto lines = test::solution_lines(run_result.table);

  auto T = [&](int col, int row) { return static_cast<double>(static_cast<float>(field((col - 1) * d, (row - 1) * d))); };
  auto K = [&](int a, int b) { return static_cast<double>(fcoef[std::abs(a) + std::abs(b) * (m + 1)]); };
  std::vector<std::array<double, 4>> expected;
  for (int rc : {10, 30})
    for (int cc : {6, 26}) {
      long double g[3][3] = {}, rhs[3] = {};
      std::vector<std::array<double, 4>> eqs;
      for (int row = rc - m; row <= rc + m; ++row)
        for (int col = cc - m; col <= cc + m; ++col) {
          if (row <= m || row > ny - m || col <= m || col > nx - m) continue;  // derivatives not defined
          double tx = 0, ty = 0, tz = 0;
          for (int b = -1; b <= 1; ++b) tx += T(col + 1, row + b) - T(col - 1, row + b);
          for (int a = -1; a <= 1; ++a) ty += T(col + a, row + 1) - T(col + a, row - 1);
          for (int b = -m; b <= m; ++b)
            for (int a = -m; a <= m; ++a) tz += K(a, b) * T(col + a, row + b);
          tx /= 6 * d;
          ty /= 6 * d;
          tz /= d;
          const double r = (col - cc) * d * tx + (row - rc) * d * ty + 2 * T(col, row);
          eqs.push_back({tx, ty, tz, r});
        }
      const int minimum = 2 * (2 * m + 1) * (2 * m + 1) / 3;
      if (static_cast<int>(eqs.size()) <= minimum) continue;
      for (const auto& e : eqs)
        for (int p = 0; p < 3; ++p) {
          rhs[p] += static_cast<long double>(e[p]) * e[3];
          for (int q = 0; q < 3; ++q) g[p][q] += static_cast<long double>(e[p]) * e[q];
        }
      // Gaussian elimination of the 3 × 3 normal equations.
      for (int p = 0; p < 3; ++p)
        for (int q = p + 1; q < 3; ++q) {
          const long double f = g[q][p] / g[p][p];
          for (int c = 0; c < 3; ++c) g[q][c] -= f * g[p][c];
          rhs[q] -= f * rhs[p];
        }
      long double sol[3];
      for (int p = 2; p >= 0; --p) {
        long double v = rhs[p];
        for (int c = p + 1; c < 3; ++c) v -= g[p][c] * sol[c];
        sol[p] = v / g[p][p];
      }
      const double r3 = static_cast<double>(eqs[2][3] - (eqs[2][0] * sol[0] + eqs[2][1] * sol[1] + eqs[2][2] * sol[2]));
      const double z = 3.0 - static_cast<double>(sol[2]);
      if (!(std::fabs(r3) < std::fabs(z) * 2.0) || !(z > -10000 && z <= 50)) continue;
      expected.push_back({(cc - 1) * d + static_cast<double>(sol[0]), (rc - 1) * d + static_cast<double>(sol[1]), z,
                          100 * std::fabs(r3) / std::fabs(z)});
    }
  ASSERT_EQ(lines.size(), expected.size());
  ASSERT_GE(lines.size(), 2u);  // windows reaching the first m rows or columns have too few usable nodes
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(lines[i].x, expected[i][0], 0.15);
    EXPECT_NEAR(lines[i].y, expected[i][1], 0.15);
    EXPECT_NEAR(lines[i].z, expected[i][2], 0.01);
    EXPECT_NEAR(lines[i].fit, expected[i][3], 0.01 + 1e-3 * expected[i][3]);
  }
}

TEST(Eulgrd, LocatesSphereAndDipoleInEitherRowOrder) {
  // With the 15-node space-domain operators the windows scatter (far windows see little signal), but
  // the median position lies on the source and both row orders give the same table.
  const int nx = 96, ny = 96, n = 15;
  const float d = 5;
  const double depth = 25, x0 = 243, y0 = 200;
  struct Case {
    const char* what;
    float si;
    std::function<double(double, double)> field;
  };
  const Case cases[] = {
      {"sphere SI 2", 2.0f, [&](double x, double y) { return test::sphere_field(x, y, x0, y0, depth, 1e4).t; }},
      {"dipole SI 3", 3.0f, [&](double x, double y) { return test::dipole_field(x, y, x0, y0, depth, 1e5).t; }},
  };
  const std::vector<float> fcoef = vertical_derivative_operator(n, d);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> tables;
    for (int order : {1, -2}) {
      test::ScopedWorkDir wd;
      write_field("field.grd", nx, ny, d, order, [&](double x, double y) { return static_cast<float>(c.field(x, y)); });
      euler::EulerSettings s;
      s.structural_index = c.si;
      s.threshold = 20;
      const StreamRun r = run("field.grd", nx, ny, d, n, fcoef, s);
      ASSERT_EQ(r.result.status, 0);
      tables.push_back(r.table);
    }
    EXPECT_EQ(tables[0], tables[1]);
    auto sol = test::solution_lines(tables[0]);
    ASSERT_GT(sol.size(), 100u);
    auto median = [&](double test::TableLine::*field) {
      std::vector<double> v;
      for (const auto& p : sol) v.push_back(p.*field);
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      return v[v.size() / 2];
    };
    // Within 2 % of the depth; rows placed upside down would put the source at y = 475 − 200 = 275.
    EXPECT_NEAR(median(&test::TableLine::x), x0, 0.02 * depth);
    EXPECT_NEAR(median(&test::TableLine::y), y0, 0.02 * depth);
  }
}

}  // namespace

namespace {

// The streamed road on several threads: a row's windows and the next row's derivatives are shared out
// together, the derivatives in pieces of columns whose ranges are folded in order. Any count gives
// the table, the log (ranges included) and the counts of one thread, byte for byte; the grid is wider
// than a few pieces, has null patches and runs with step 1 and 2.
TEST(Eulgrd, EveryThreadCountWritesTheSameTableAndLog) {
  test::ScopedWorkDir wd;
  const int nx = 420, ny = 70, n = 7, m = 3;
  write_field("field.grd", nx, ny, 5, -2, [](double x, double y) {
    if (std::fabs(x - 700) < 12 && std::fabs(y - 150) < 12) return kNull;
    if (std::fabs(x - 1500) < 4) return kNull;
    const test::FieldSample s = test::sphere_field(x, y, 1100.0, 170.0, 60.0, 1.0e6);
    return static_cast<float>(s.t + 3.0 * std::sin(x / 40.0));
  });
  std::vector<float> fcoef(static_cast<std::size_t>((m + 1) * (m + 1)));
  for (std::size_t k = 0; k < fcoef.size(); ++k) fcoef[k] = 0.002f * static_cast<float>(k % 5) - 0.004f;
  fcoef[0] = -0.3f;
  for (int step : {1, 2}) {
    euler::EulerSettings s;
    s.structural_index = 2;
    s.threshold = 20;
    s.step = step;
    s.threads = 1;
    const StreamRun one = run("field.grd", nx, ny, 5, n, fcoef, s);
    ASSERT_EQ(one.result.status, 0);
    ASSERT_GT(one.result.solutions, 100);
    ASSERT_GT(one.result.rejected, 100);
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << "step " << step << ", threads " << threads);
      s.threads = threads;
      const StreamRun many = run("field.grd", nx, ny, 5, n, fcoef, s);
      EXPECT_EQ(many.result.solutions, one.result.solutions);
      EXPECT_EQ(many.result.rejected, one.result.rejected);
      EXPECT_EQ(many.log, one.log);
      EXPECT_TRUE(many.table == one.table);
    }
  }
}

}  // namespace
