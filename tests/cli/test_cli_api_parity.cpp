// The public C++ API gives the command's results: for a table of filters, Euler and the spectral
// slopes, every value the API returns for a grid equals what `devarev` writes for the same grid file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli_run.h"
#include "devarev/euler.h"
#include "devarev/filters.h"

namespace devarev::test {
namespace {

// Runs the command-line program and the library on the same synthetic grids and requires matching
// results. Each test writes its input with write_test_grid, runs the command to produce files, and
// makes the corresponding library call with a new Context. Grid results go through expect_same,
// which reads the command's file back with api_grid and compares bits. Euler solutions and
// spectral slopes are read from CSV by csv_rows and compared within the precision of the printed
// text, then checked against the native text tables. File names are relative, so a ScopedWorkDir
// has to exist before a test writes anything.
constexpr double kPi = 3.14159265358979323846;
constexpr int kN = 96;
// With 96 nodes at 50 m a side spans 95 * 50 = 4750 m, so x runs from 500000 to 504750 and y from
// 4000000 to 4004750.
constexpr double kX0 = 500000, kY0 = 4000000, kSpacing = 50;

// A dipole 400 m deep (inclination 60, declination 25) on a regional plane.
double field(double x, double y) {
  // Angles become radians, then a unit vector with x east, y north and z down, so a positive
  // inclination points into the ground.
  const double i = 60 * kPi / 180, d = 25 * kPi / 180;
  const double f[3] = {std::cos(i) * std::sin(d), std::cos(i) * std::cos(d), std::sin(i)};
  // The source sits at (502480, 4002280), off the nodes and off the grid's centre, so a mirrored
  // or transposed result cannot match by symmetry. The last component is -400 because the
  // observation plane is z = 0 and z grows downward.
  const double r[3] = {x - (kX0 + 47 * kSpacing + 130), y - (kY0 + 47 * kSpacing - 70), -400};
  const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const double fr = (f[0] * r[0] + f[1] * r[1] + f[2] * r[2]) / len;
  double t = 0;
  for (int k = 0; k < 3; ++k) t += f[k] * (3 * fr * r[k] / len - f[k]);
  // Dipole falloff with the cube of distance, plus a plane that is 300 at the origin node and 300
  // + 47.5 - 95 = 252.5 at the north-east corner. The non-zero plane makes the trend options
  // matter.
  return 4e8 * t / (len * len * len) + 300 + 0.01 * (x - kX0) - 0.02 * (y - kY0);
}

// The grid of a native file as the API takes it (rows from the south, NaN nulls).
Grid api_grid(const std::string& path) {
  Grid g;
  auto file = io::read_grid(path);
  // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value. On
  // failure the empty grid goes back to the caller.
  EXPECT_TRUE(file) << path;
  if (!file) return g;
  const io::GridHeader& h = file->header;
  // Assigns only the geometry base of the grid; the other members keep their defaults, and the
  // values follow separately.
  static_cast<GridGeometry&>(g) = GridGeometry{h.nx, h.ny, h.x0, h.y0, h.dx, h.dy, ""};
  g.values = file->values;
  // The negated comparison also catches values that are already NaN, since any comparison with NaN
  // is false.
  for (float& v : g.values)
    if (!(v > kNullThreshold)) v = NAN;
  return g;
}

// Every node equal bit for bit (NaN where the file holds the null value).
void expect_same(const Grid& api, const std::string& path) {
  const Grid cli = api_grid(path);
  // Must come before the loop, which indexes both value arrays with one counter. A fatal failure
  // here leaves only this helper, so the calling test carries on with its next case.
  ASSERT_TRUE(api.same_nodes(cli)) << path;
  // Puts the API result in the row order api_grid uses, so that index k means the same node on
  // both sides.
  const Grid a = api.in_order(RowOrder::south_up);
  std::size_t differ = 0, first = 0;
  for (std::size_t k = 0; k < a.values.size(); ++k) {
    const float x = a.values[k], y = cli.values[k];
    // NaNs count as equal whatever their bit patterns. For the rest, memcmp is stricter than ==:
    // 0.0 and -0.0 differ.
    const bool same = (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
    // The short circuit counts only differing nodes, and the post-increment records the index of
    // the first one alone.
    if (!same && differ++ == 0) first = k;
  }
  EXPECT_EQ(differ, 0u) << path << ": first at " << first << " api " << a.values[first] << " command "
                        << cli.values[first];
}

TEST(CliApiParity, FiltersGiveTheCommandsValues) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("t.grd", kN, kN, kX0, kY0, kSpacing, kSpacing,
                  [](int i, int j) { return static_cast<float>(field(kX0 + (i - 1) * kSpacing, kY0 + (j - 1) * kSpacing)); });
  // The same field stored top-down with a hole of nulls.
  write_test_grid("holes.grd", kN, kN, kX0, kY0, kSpacing, kSpacing, [](int i, int j) {
    // Node indices start at 1, so i = 1 lies at kX0. Nodes closer than 6 spacings (300 m) to node
    // (30, 60) become null.
    return std::hypot(i - 30, j - 60) < 6 ? kNull : static_cast<float>(field(kX0 + (i - 1) * kSpacing, kY0 + (j - 1) * kSpacing));
  }, -2);
  const Grid t = api_grid("t.grd"), holes = api_grid("holes.grd");
  // The API's input in north-up order too: the results must not depend on it.
  const Grid t_north = t.in_order(RowOrder::north_up);
  // Each option set changes one thing from the defaults, or from the set it copies: space21 is
  // space with a window of 21.
  FilterOptions space;
  space.domain = Domain::space;
  FilterOptions space21 = space;
  space21.window = 21;
  FilterOptions drop;
  drop.trend = Trend::drop;
  // The first two numbers are the field's inclination and declination. The optional pair gives the
  // magnetisation its own direction, and only remanent fills it, matching --mag-inclination 45
  // --mag-declination -10.
  const MagneticDirections field_dir{60, 25, {}, {}}, low{10, 20, {}, {}}, remanent{60, 25, 45.0, -10.0};
  struct Case {
    std::string args;
    std::function<Grid(Context&)> api;
  };
  // An option absent from the command string is mostly left out of the call too, so the defaults
  // of both sides are compared as well. Some rows pair a general command with a specialised
  // function, such as hd --azimuth 90 with derivative_easting. The lambdas capture the grids and
  // options by reference, so those must outlive this table.
  const std::vector<Case> cases = {
      {"upward t.grd --height 150", [&](Context& c) { return upward_continuation(c, t_north, 150); }},
      {"upward t.grd --height 150 --trend drop", [&](Context& c) { return upward_continuation(c, t, 150, drop); }},
      {"upward holes.grd --height 150", [&](Context& c) { return upward_continuation(c, holes, 150); }},
      {"upward t.grd --height 100 --domain space", [&](Context& c) { return upward_continuation(c, t, 100, space); }},
      {"downward t.grd --depth 50", [&](Context& c) { return downward_continuation(c, t, 50); }},
      {"vd t.grd", [&](Context& c) { return vertical_derivative(c, t_north); }},
      {"vd t.grd --order 1.5 --smoothing 2", [&](Context& c) { return vertical_derivative(c, t, 1.5, 2); }},
      {"vd t.grd --domain space", [&](Context& c) { return vertical_derivative(c, t, 1, 0, space); }},
      {"hd t.grd --azimuth 30", [&](Context& c) { return horizontal_derivative(c, t_north, 30); }},
      {"hd t.grd --azimuth 90", [&](Context& c) { return derivative_easting(c, t); }},
      {"hd t.grd --azimuth 0 --order 2", [&](Context& c) { return derivative_northing(c, t, 2); }},
      {"hd t.grd --azimuth 30 --domain space --window 21", [&](Context& c) { return horizontal_derivative(c, t, 30, 1, space21); }},
      {"vertical-integral t.grd --order 1", [&](Context& c) { return vertical_integral(c, t); }},
      {"rtp t.grd --inclination 60 --declination 25", [&](Context& c) { return reduction_to_pole(c, t_north, field_dir); }},
      {"rtp t.grd --inclination 60 --declination 25 --mag-inclination 45 --mag-declination -10",
       [&](Context& c) { return reduction_to_pole(c, t, remanent); }},
      {"rtp t.grd --inclination 10 --declination 20", [&](Context& c) { return reduction_to_pole(c, t, low); }},
      {"rtp t.grd --inclination 10 --declination 20 --no-stabilise",
       [&](Context& c) { return reduction_to_pole(c, t, low, Stabilisation::off); }},
      {"rtp t.grd --inclination 60 --declination 25 --stabilise",
       [&](Context& c) { return reduction_to_pole(c, t, field_dir, Stabilisation::on); }},
      {"rtp t.grd --inclination 60 --declination 25 --domain space --window 21",
       [&](Context& c) { return reduction_to_pole(c, t, field_dir, Stabilisation::automatic, space21); }},
      {"rte t.grd --inclination 60 --declination 25", [&](Context& c) { return reduction_to_equator(c, t, field_dir); }},
      {"pseudo-gravity t.grd --inclination 60 --declination 25 --density-ratio 300",
       [&](Context& c) { return pseudo_gravity(c, t_north, field_dir, 300); }},
      {"pseudo-gravity t.grd --inclination 10 --declination 20",
       [&](Context& c) { return pseudo_gravity(c, t, low); }},
      {"total-gradient t.grd", [&](Context& c) { return total_gradient_amplitude(c, t_north); }},
      {"total-gradient holes.grd --domain space", [&](Context& c) { return total_gradient_amplitude(c, holes, space); }},
      {"tilt t.grd", [&](Context& c) { return tilt_angle(c, t); }},
      {"theta t.grd", [&](Context& c) { return theta_map(c, t); }},
      {"hgrad t.grd", [&](Context& c) { return horizontal_gradient_amplitude(c, t); }},
      {"strike t.grd --strike 30 --half-width 10", [&](Context& c) { return strike_filter(c, t, 30, 10); }},
      {"smooth t.grd --width 4", [&](Context& c) { return smooth(c, t, 4); }},
      {"smooth t.grd --width 4 --high-pass", [&](Context& c) { return smooth(c, t, 4, true); }},
      {"residual t.grd --level 100 --terms 2", [&](Context& c) { return residual(c, t, 100, 2); }},
      {"layer t.grd --top 10 --thickness 100 --kind gravity",
       [&](Context& c) { return layer(c, t, 10, 100, LayerKind::gravity); }},
      {"layer t.grd --top 10 --thickness 100", [&](Context& c) { return layer(c, t, 10, 100); }},
      {"fill holes.grd --holes all", [&](Context& c) { return fill_holes(c, holes, Holes::all); }},
      {"fill holes.grd", [&](Context& c) { return fill_holes(c, holes, Holes::inside); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    const RunResult r = run_cli("filter " + k.args + " -o out.grd");
    // Fatal because every case writes the same out.grd: after a failed run, the file of the
    // previous case could be compared instead.
    ASSERT_EQ(r.code, 0) << r.err;
    Context c;  // a fresh context, as each run of the command starts with a fresh library
    const Grid got = k.api(c);
    expect_same(got, "out.grd");
  }

  // Sixteen derivative grids, and levels, one file each.
  const char* products[16] = {"input", "dx",  "dy",  "dz", "dxdz", "dydz", "dxx", "dyy",
                              "dzz",   "dxdy", "iz", "izdx", "izdy", "iz2", "total_gradient", "iz_total_gradient"};
  for (bool in_space : {false, true}) {
    SCOPED_TRACE(in_space ? "derivatives in space" : "derivatives");
    ASSERT_EQ(run_cli(std::string("filter derivatives t.grd -o d.grd") + (in_space ? " --domain space" : "")).code, 0);
    Context c;
    const Derivatives d = derivatives(c, t_north, in_space ? space : FilterOptions{});
    // Entry k here must be the product named by products[k], as the loop pairs them by index
    // alone. The second pass, in the space domain, reuses the same d_ file names.
    const Grid* grids[16] = {&d.input, &d.dx,  &d.dy,  &d.dz,  &d.dxdz, &d.dydz, &d.dxx, &d.dyy,
                             &d.dzz,   &d.dxdy, &d.iz, &d.izdx, &d.izdy, &d.iz2, &d.total_gradient, &d.iz_total_gradient};
    for (int k = 0; k < 16; ++k) expect_same(*grids[k], std::string("d_") + products[k] + ".grd");
  }
  {
    ASSERT_EQ(run_cli("filter levels t.grd --from 100 --to 300 --step 100 -o lv.grd").code, 0);
    Context c;
    const std::vector<Grid> levels = continuation_levels(c, t, 100, 300, 100);
    ASSERT_EQ(levels.size(), 3u);
    // Levels come lowest first: k = 0 pairs with lv_level_100.grd and k = 2 with lv_level_300.grd.
    for (int k = 0; k < 3; ++k) expect_same(levels[k], "lv_level_" + std::to_string(100 * (k + 1)) + ".grd");
  }
}

// Rows of numbers of a CSV after its header line.
std::vector<std::vector<double>> csv_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  // Starts just past the first newline. Empty text gives no rows, since find returns npos and
  // adding 1 wraps to 0.
  std::size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::vector<double> row;
    const char* p = text.c_str() + pos;
    while (p < text.c_str() + end) {
      char* next = nullptr;
      row.push_back(std::strtod(p, &next));
      // A field that is not a number has already added a 0 when the row ends here, and a blank
      // line gives an empty row. Callers therefore check the row's length before using its
      // columns.
      if (next == p) break;
      p = *next == ',' ? next + 1 : next;
    }
    rows.push_back(row);
    pos = end + 1;
  }
  return rows;
}

TEST(CliApiParity, EulerAndSpectralSlopesGiveTheCommandsRows) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("t.grd", kN, kN, kX0, kY0, kSpacing, kSpacing,
                  [](int i, int j) { return static_cast<float>(field(kX0 + (i - 1) * kSpacing, kY0 + (j - 1) * kSpacing)); });
  const Grid t = api_grid("t.grd").in_order(RowOrder::north_up);
  {
    ASSERT_EQ(run_cli("euler t.grd --structural-index 3 --window 11 --threshold 20 -o sol.csv").code, 0);
    Context c;
    EulerOptions o;
    o.structural_index = 3;
    o.window = 11;
    o.threshold = 20;
    const std::vector<EulerSolution> api = euler_deconvolution(c, t, o);
    // The command's CSV holds its table's fields (positions to a tenth, Z and FIT to four decimals)
    // and lacks the solutions whose fields overflowed; the API has every solution as found.
    const auto rows = csv_rows(slurp("sol.csv"));
    // Guards against a pass on an empty or nearly empty file, where the loop below would check
    // little.
    ASSERT_GT(rows.size(), 20u);
    // k only moves forward, so both lists must share one order. It skips API solutions with no CSV
    // row, and the increment at the end of the loop keeps a solution from matching two rows. A
    // position of 502481.23 printed as 502481.2 is 0.03 off, within the 0.05 that rounding to a
    // tenth allows.
    std::size_t k = 0;
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 5u);
      while (k < api.size() && !(std::fabs(api[k].x - row[0]) <= 0.05 + 1e-6 && std::fabs(api[k].y - row[1]) <= 0.05 + 1e-6)) ++k;
      ASSERT_LT(k, api.size()) << "no API solution at " << row[0] << ", " << row[1];
      // Half a unit of the fourth decimal. Column 3, the depth, is not compared, so the fit is
      // column 4.
      EXPECT_NEAR(api[k].z, row[2], 5e-5);
      EXPECT_NEAR(api[k].fit, row[4], 5e-5);
      ++k;
    }
    // The walk above passes over unmatched solutions silently; this limits them to three.
    EXPECT_LE(api.size(), rows.size() + 3);
    // The native table: the same heading and one line per solution (positions rounded to float32
    // once here, where the command's job formed them in float32 from the map origin: 0.5 apart at most).
    ASSERT_EQ(run_cli("euler t.grd --structural-index 3 --window 11 --threshold 20 -o sol.txt").code, 0);
    const std::string mine = euler_table(api, o), theirs = slurp("sol.txt");
    std::size_t heading = 0;
    // Each pass moves to the start of the next line, so after five the offset is where the first
    // solution begins.
    for (int n = 0; n < 5; ++n) heading = theirs.find('\n', heading) + 1;
    EXPECT_EQ(mine.substr(0, heading), theirs.substr(0, heading));
    EXPECT_EQ(mine.size(), theirs.size());
    // A record is 49 characters: 9 for x, 10 for y and 30 for the rest, which must agree as text.
    // The bound stops before a partial record.
    for (std::size_t at = heading; at + 49 <= std::min(mine.size(), theirs.size()); at += 49) {
      // A field of asterisks holds no number, and std::stod would throw on it.
      if (theirs.compare(at, 9, "*********") == 0) continue;
      EXPECT_NEAR(std::stod(mine.substr(at, 9)), std::stod(theirs.substr(at, 9)), 0.55);
      EXPECT_NEAR(std::stod(mine.substr(at + 9, 10)), std::stod(theirs.substr(at + 9, 10)), 0.55);
      EXPECT_EQ(mine.substr(at + 19, 30), theirs.substr(at + 19, 30));
    }
  }
  {
    // Power at every wavenumber: every window gives a row.
    write_test_grid("noise.grd", kN, kN, kX0, kY0, kSpacing, kSpacing,
                    [](int i, int j) { return static_cast<float>(std::sin(0.37 * i * i + 0.91 * j) + 0.3 * std::cos(1.3 * i * j)); });
    ASSERT_EQ(run_cli("filter spectral-slope noise.grd --window 33 --step 8 -o slopes.csv").code, 0);
    // The same job runs twice because the output name's extension selects CSV or the native table.
    ASSERT_EQ(run_cli("filter spectral-slope noise.grd --window 33 --step 8 -o slopes.txt").code, 0);
    Context c;
    const std::vector<SpectralSlope> api = spectral_slopes(c, api_grid("noise.grd").in_order(RowOrder::north_up), 33, 8);
    const auto rows = csv_rows(slurp("slopes.csv"));
    // Equal counts are required first, since the loop below indexes rows by the API's count.
    ASSERT_EQ(api.size(), rows.size());
    ASSERT_GT(api.size(), 20u);
    // The command prints the slopes with four decimals, as the job's table does.
    auto printed = [](float v) { return std::strtod(io::real_field(v, 12, 4).c_str(), nullptr); };
    EXPECT_EQ(spectral_slope_table(api, 33), slurp("slopes.txt"));
    for (std::size_t k = 0; k < api.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 5u);
      // Positions are compared exactly, without the rounding applied to the slopes.
      EXPECT_EQ(api[k].x, rows[k][0]) << k;
      EXPECT_EQ(api[k].y, rows[k][1]) << k;
      // Both sides pass through four-decimal text, so exact equality is fair: a slope of -3.14159
      // becomes -3.1416 before the comparison.
      EXPECT_EQ(printed(api[k].low), rows[k][2]) << k;
      EXPECT_EQ(printed(api[k].middle), rows[k][3]) << k;
      EXPECT_EQ(printed(api[k].high), rows[k][4]) << k;
    }
  }
}

}  // namespace
}  // namespace devarev::test
