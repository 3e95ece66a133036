// EULGRD: streaming through the row ring, mask and window band, row order, statuses and log lines.
#include <gtest/gtest.h>

#include <cmath>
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
  io::File input = io::File::open_read(grid_path);
  io::LogFile log = io::LogFile::create("trs.log");
  const euler::StreamedGrid grid{d, d, 0.0f, 0.0f, kNull, nx, ny};
  out.result = euler::EULGRD("table.txt", input, grid, n, fcoef, s, &log);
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
