// devarev filter and euler: the command's options, outputs and messages on closed-form fields (the
// directions of the filters in the map frame are tested on the library's API, in tests/api).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli_run.h"

namespace devarev::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kN = 96;           // nodes per side
constexpr double kSpacing = 50;  // metres
constexpr double kSourceX = (kN - 1) * kSpacing / 2 + 130, kSourceY = (kN - 1) * kSpacing / 2 - 70, kDepth = 400;

std::array<double, 3> unit(double inclination, double declination) {
  const double i = inclination * kPi / 180, d = declination * kPi / 180;
  return {std::cos(i) * std::sin(d), std::cos(i) * std::cos(d), std::sin(i)};
}

// Total-field anomaly (nT, up to a constant factor) at (x, y, z) of a dipole magnetised along the
// main field: ΔT = F̂·(3(m̂·r̂)r̂ − m̂)/r³, x east, y north, z down.
double anomaly(double x, double y, double z, double inclination, double declination, double depth = kDepth) {
  const auto f = unit(inclination, declination);
  const double r[3] = {x - kSourceX, y - kSourceY, z - depth};
  const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const double mr = (f[0] * r[0] + f[1] * r[1] + f[2] * r[2]) / len;
  double t = 0;
  for (int k = 0; k < 3; ++k) t += f[k] * (3 * mr * r[k] / len - f[k]);
  return 1e9 * t / (len * len * len);
}

template <typename F>
void write_field(const std::string& path, F f, int row_order = 1, int n = kN) {
  write_test_grid(path, n, n, 0, 0, kSpacing, kSpacing,
                  [&](int i, int j) { return static_cast<float>(f((i - 1) * kSpacing, (j - 1) * kSpacing)); }, row_order);
}

// Relative RMS difference over the interior (12 nodes trimmed from each edge, where the edge
// extension of the transform departs from the infinite-plane field).
template <typename F>
double relative_rms(const std::string& path, F expected) {
  auto g = io::read_grid(path);
  EXPECT_TRUE(g);
  if (!g) return 1e9;
  double num = 0, den = 0;
  const int n = g->header.nx;
  for (int j = 13; j <= n - 12; ++j)
    for (int i = 13; i <= n - 12; ++i) {
      double e = expected((i - 1) * kSpacing, (j - 1) * kSpacing);
      num += (g->at(i, j) - e) * (g->at(i, j) - e);
      den += e * e;
    }
  return std::sqrt(num / den);
}

TEST(CliFilter, RefusedRequestsWriteNothing) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_field("tmi.grd", [](double x, double y) { return anomaly(x, y, 0, 60, 25); });
  RunResult refused = run_cli("filter strike tmi.grd --strike 30 --domain space -o x.grd");
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("no space-domain operator"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists("x.grd"));
  // Non-square cells are refused rather than filtered with distorted directions.
  write_test_grid("rect.grd", 8, 8, 0, 0, 1, 2, [](int i, int j) { return static_cast<float>(i + j); });
  RunResult r = run_cli("filter vd rect.grd -o x.grd");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("square"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists("x.grd"));
}

TEST(CliFilter, SpaceDomainProductsMatchClosedFormsAndTheFftRoad) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // A dipole 400 m (8 nodes) deep under the vertical field. At its default window the space domain
  // sizes its operator from the grid's spectrum (about ten source depths: 81 nodes here).
  const double depth = kDepth, h = 0.01;
  auto field = [&](double x, double y) { return anomaly(x, y, 0, 90, 0, depth); };
  auto along = [&](double azimuth) {
    const double sx = std::sin(azimuth * kPi / 180), sy = std::cos(azimuth * kPi / 180);
    return [=](double x, double y) { return (field(x + h * sx, y + h * sy) - field(x - h * sx, y - h * sy)) / (2 * h); };
  };
  auto down = [&](double x, double y) { return (anomaly(x, y, h, 90, 0, depth) - anomaly(x, y, -h, 90, 0, depth)) / (2 * h); };
  auto total = [&](double x, double y) { return std::hypot(along(90)(x, y), along(0)(x, y), down(x, y)); };
  for (int order : {1, -2}) {
    SCOPED_TRACE(order);
    write_field("t.grd", field, order);
    write_field("tmi.grd", [&](double x, double y) { return anomaly(x, y, 0, 60, 25, depth); }, order);
    struct Case {
      std::string args;
      std::function<double(double, double)> expected;
      double space, fft;  // bounds against the closed form
    } cases[] = {
        // Before: hd was refused; the operators sampled on their own lattice gave d/dx 48 % off.
        // Measured here: hd 0.02 %, vd 0.7 %, rtp 2 % (fft: 4 %, 4 %, 0.4 %).
        {"filter hd t.grd --azimuth 30", along(30), 0.02, 0.08},
        {"filter hd t.grd --azimuth 90", along(90), 0.02, 0.08},
        {"filter vd t.grd", down, 0.05, 0.08},
        {"filter rtp tmi.grd --inclination 60 --declination 25", field, 0.05, 0.02},
        {"filter total-gradient t.grd", total, 0.05, 0.08},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.args);
      RunResult r = run_cli(c.args + " --domain space -o s.grd");
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;  // the default window suffices
      ASSERT_EQ(run_cli(c.args + " -o f.grd").code, 0);
      const double space = relative_rms("s.grd", c.expected), fft = relative_rms("f.grd", c.expected);
      EXPECT_LT(space, c.space);
      EXPECT_LT(fft, c.fft);
      // The two roads agree within their own errors (a mirrored or turned product differs by ~100 %).
      auto f = io::read_grid("f.grd");
      ASSERT_TRUE(f);
      EXPECT_LT(relative_rms("s.grd", [&](double x, double y) {
                  return f->at(static_cast<int>(std::lround(x / kSpacing)) + 1, static_cast<int>(std::lround(y / kSpacing)) + 1);
                }),
                space + fft + 0.01);
    }
  }
  // The fifteen derived grids in the space domain, against the closed forms and the fft road.
  write_field("t.grd", field, -2);
  ASSERT_EQ(run_cli("filter derivatives t.grd --domain space -o s.grd").code, 0);
  ASSERT_EQ(run_cli("filter derivatives t.grd -o f.grd").code, 0);
  const double e = 1.0;  // metres: differences of the closed-form derivatives
  auto dxdz = [&](double x, double y) { return (down(x + e, y) - down(x - e, y)) / (2 * e); };
  auto dxdy = [&](double x, double y) { return (along(0)(x + e, y) - along(0)(x - e, y)) / (2 * e); };
  struct Product {
    const char* name;
    std::function<double(double, double)> expected;
    double space;
  } products[] = {{"dx", along(90), 0.02}, {"dy", along(0), 0.02}, {"dz", down, 0.05}, {"dxdz", dxdz, 0.06}, {"dxdy", dxdy, 0.03}};
  for (const auto& p : products) {
    SCOPED_TRACE(p.name);
    const std::string s = std::string("s_") + p.name + ".grd", f = std::string("f_") + p.name + ".grd";
    EXPECT_LT(relative_rms(s, p.expected), p.space);
    auto fft = io::read_grid(f);
    ASSERT_TRUE(fft);
    // Second derivatives of the fft road carry its high-wavenumber taper twice: 10-15 % here.
    EXPECT_LT(relative_rms(s, [&](double x, double y) {
                return fft->at(static_cast<int>(std::lround(x / kSpacing)) + 1, static_cast<int>(std::lround(y / kSpacing)) + 1);
              }),
              0.25);
  }
}

TEST(CliFilter, SpaceDomainWindowFollowsTheSourceDepth) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // The gravity of a point mass 400 m (8 nodes) deep. Its vertical derivative through the old
  // default window of 9 nodes: 58 % relative RMS, peak at 60 % of the true one, and no warning.
  const double depth = 400, h = 0.01;
  auto gravity = [&](double x, double y, double z) {
    const double r2 = (x - kSourceX) * (x - kSourceX) + (y - kSourceY) * (y - kSourceY) + (depth - z) * (depth - z);
    return 1e9 * (depth - z) / (r2 * std::sqrt(r2));
  };
  write_field("g.grd", [&](double x, double y) { return gravity(x, y, 0); });
  auto down = [&](double x, double y) { return (gravity(x, y, h) - gravity(x, y, -h)) / (2 * h); };
  RunResult r = run_cli("filter vd g.grd --domain space -o vd.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_LT(relative_rms("vd.grd", down), 0.05);  // 3.1 % measured (window 93)
  // A --window too narrow for these sources is used as given, with a warning naming one that is not.
  r = run_cli("filter vd g.grd --domain space --window 21 -o vd21.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(relative_rms("vd21.grd", down), 0.15);
  const auto at = r.err.find("give --window ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const int advised = std::atoi(r.err.c_str() + at + 14);
  EXPECT_GT(advised, 21);
  EXPECT_LE(advised, 101);
  r = run_cli("filter vd g.grd --domain space --window " + std::to_string(advised) + " -o advised.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_LT(relative_rms("advised.grd", down), 0.05);
  // Continuing upward by 500 m needs more than the largest window: the warning says to use fft.
  r = run_cli("filter upward g.grd --height 500 --domain space -o up.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("--domain fft"), std::string::npos) << r.err;
}

TEST(CliFilter, OutputsKeepTheInputGeoreferencing) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // Origin not representable in float32 (step 0.5 m near 6e6 m): it must come back unchanged.
  write_test_grid("utm.grd", 32, 24, 500000.125, 6000000.375, 25, 25,
                  [](int i, int j) { return static_cast<float>(std::sin(0.3 * i) * std::cos(0.2 * j)); });
  ASSERT_EQ(run_cli("convert utm.grd -o utm.tif --crs EPSG:32633").code, 0);
  for (const char* args : {"filter vd utm.tif -o o.tif", "filter tilt utm.tif -o o.tif", "filter upward utm.tif --height 50 -o o.tif"}) {
    SCOPED_TRACE(args);
    ASSERT_EQ(run_cli(args).code, 0);
    RunResult info = run_cli("info --json o.tif");
    EXPECT_NE(info.out.find("\"x0\": 500000.125"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"y0\": 6000000.375"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"crs\": \"EPSG:32633\""), std::string::npos) << info.out;
  }
}

TEST(CliFilter, LevelsAreContinuationsAndSlopesComeAsCsv) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_field("t.grd", [](double x, double y) { return anomaly(x, y, 0, 90, 0); });
  RunResult r = run_cli("filter levels t.grd --trend drop --from 100 --to 250 --step 100 -o lv.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lv_level_100.grd\nlv_level_200.grd\n");
  for (int h : {100, 200}) {
    SCOPED_TRACE(h);
    // Each level is the single continuation without the edge plane added back (--trend drop):
    // equal to `upward --trend drop`, and within 6 % of the
    // field higher up on this grid, where the plane fitted to the edges is small but not zero.
    ASSERT_EQ(run_cli("filter upward t.grd --trend drop --height " + std::to_string(h) + " -o single.grd").code, 0);
    auto level = io::read_grid("lv_level_" + std::to_string(h) + ".grd");
    auto single = io::read_grid("single.grd");
    ASSERT_TRUE(level && single);
    for (std::size_t k = 0; k < level->values.size(); ++k) ASSERT_NEAR(level->values[k], single->values[k], 1e-6) << k;
    EXPECT_LT(relative_rms("lv_level_" + std::to_string(h) + ".grd", [&](double x, double y) { return anomaly(x, y, -h, 90, 0); }),
              0.06);
  }
  r = run_cli("filter spectral-slope t.grd --window 33 --step 16 -o s.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string csv = slurp("s.csv");
  ASSERT_EQ(csv.rfind("x,y,slope_low,slope_med,slope_high\n", 0), 0u);
  EXPECT_GT(line_count(csv), 1);
  EXPECT_EQ(run_cli("filter spectral-slope t.grd --window 35 -o s.csv").code, 2);  // (35 - 1) / 2 is no power of two
}

TEST(CliEuler, RecoversTheDepthOfASphere) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_field("t.grd", [](double x, double y) { return anomaly(x, y, 0, 90, 0); });
  RunResult r = run_cli("euler t.grd --structural-index 3 --window 11 -o sol.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string csv = slurp("sol.csv");
  ASSERT_EQ(csv.rfind("x,y,z,depth,fit\n", 0), 0u) << csv.substr(0, 80);
  // Windows within 200 m of the source: their mean depth is that of the dipole, 400 m, to the
  // accuracy of the filtered derivatives (a few percent).
  double sum = 0;
  int n = 0;
  std::size_t pos = csv.find('\n') + 1;
  while (pos < csv.size()) {
    double x, y, z, depth, fit;
    if (std::sscanf(csv.c_str() + pos, "%lf,%lf,%lf,%lf,%lf", &x, &y, &z, &depth, &fit) == 5) {
      EXPECT_EQ(depth, -z);
      if (std::hypot(x - kSourceX, y - kSourceY) < 200) {
        sum += depth;
        ++n;
      }
    }
    pos = csv.find('\n', pos);
    if (pos == std::string::npos) break;
    ++pos;
  }
  ASSERT_GT(n, 10);
  EXPECT_NEAR(sum / n, kDepth, 0.05 * kDepth);
}

TEST(CliEuler, FiveLayersOfExactDerivativesGiveTheSourcePosition) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const double h = 0.01;
  auto t = [](double x, double y) { return anomaly(x, y, 0, 90, 0); };
  auto tx = [&](double x, double y) { return (t(x + h, y) - t(x - h, y)) / (2 * h); };
  auto ty = [&](double x, double y) { return (t(x, y + h) - t(x, y - h)) / (2 * h); };
  auto tz = [&](double x, double y) { return (anomaly(x, y, h, 90, 0) - anomaly(x, y, -h, 90, 0)) / (2 * h); };
  write_field("tx.grd", tx);
  write_field("ty.grd", ty);
  write_field("tz.grd", tz);
  write_field("t.grd", t);
  write_field("h.grd", [](double, double) { return 0.0; });
  RunResult r = run_cli("euler --layers tx.grd,ty.grd,tz.grd,t.grd,h.grd --structural-index 3 --window 7 --threshold 1 -o sol.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  // A dipole is homogeneous of degree -3 exactly, so every window near it solves to its centre; the
  // derivatives are float32 grids of central differences (relative error about 1e-6).
  const std::string csv = slurp("sol.csv");
  int near = 0;
  std::size_t pos = csv.find('\n') + 1;
  while (pos < csv.size()) {
    double x, y, z, depth, fit;
    if (std::sscanf(csv.c_str() + pos, "%lf,%lf,%lf,%lf,%lf", &x, &y, &z, &depth, &fit) == 5 &&
        std::hypot(x - kSourceX, y - kSourceY) < 150) {
      ++near;
      EXPECT_NEAR(x, kSourceX, 1.0);
      EXPECT_NEAR(y, kSourceY, 1.0);
      EXPECT_NEAR(depth, kDepth, 1.0);
    }
    pos = csv.find('\n', pos);
    if (pos == std::string::npos) break;
    ++pos;
  }
  EXPECT_GT(near, 10);
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"euler --layers tx.grd,ty.grd -o s.csv", "five"},
      {"euler t.grd --layers tx.grd,ty.grd,tz.grd,t.grd,h.grd -o s.csv", "either"},
      {"euler t.grd --window 8 -o s.csv", "--window"},
      {"euler t.grd --structural-index 6 -o s.csv", "structural-index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult e = run_cli(c.args);
    EXPECT_EQ(e.code, 2);
    EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
  }
}

// Rows of numbers of a text: the CSV after its header line (commas), or the native table after
// `skip` header lines (blank-separated fixed fields).
std::vector<std::vector<double>> number_rows(const std::string& text, std::size_t skip, char separator) {
  std::vector<std::vector<double>> rows;
  std::size_t line = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (line++ >= skip) {
      std::string s = text.substr(pos, end - pos);
      for (char& c : s)
        if (c == separator || c == '\r') c = ' ';
      std::vector<double> row;
      char* p = s.data();
      for (char* q = nullptr;; p = q) {
        const double v = std::strtod(p, &q);
        if (q == p) break;
        row.push_back(v);
      }
      if (!row.empty()) rows.push_back(row);
    }
    pos = end + 1;
  }
  return rows;
}

TEST(CliTables, NativeTablesHoldTheCsvRowsInMapCoordinates) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const double x0 = 1000, y0 = 2000;
  write_test_grid("t.grd", kN, kN, x0, y0, kSpacing, kSpacing, [](int i, int j) {
    return static_cast<float>(anomaly((i - 1) * kSpacing, (j - 1) * kSpacing, 0, 90, 0));
  });
  struct Case {
    const char* what;
    std::string command;  // without the output name
    std::size_t header_lines;
    std::vector<int> csv_columns;  // CSV column of each native column
  };
  const Case cases[] = {
      {"spectral slopes", "filter spectral-slope t.grd --window 33 --step 8", 0, {0, 1, 2, 3, 4}},
      {"Euler solutions", "euler t.grd --structural-index 3 --window 11", 5, {0, 1, 2, 4}},  // x, y, z, fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run_cli(c.command + " -o rows.csv").code, 0);
    ASSERT_EQ(run_cli(c.command + " -o rows.txt").code, 0);
    const auto csv = number_rows(slurp("rows.csv"), 1, ',');
    const auto native = number_rows(slurp("rows.txt"), c.header_lines, ' ');
    ASSERT_GT(csv.size(), 3u);
    ASSERT_EQ(native.size(), csv.size());
    for (std::size_t k = 0; k < csv.size(); ++k) {
      ASSERT_EQ(native[k].size(), c.csv_columns.size()) << k;
      // Map positions in both (the CSV's own are map coordinates): one-decimal fields of the job, of
      // the absolute or of the relative position.
      EXPECT_NEAR(native[k][0], csv[k][0], 0.1 + 1e-9) << k;
      EXPECT_NEAR(native[k][1], csv[k][1], 0.1 + 1e-9) << k;
      for (std::size_t col = 2; col < c.csv_columns.size(); ++col) EXPECT_EQ(native[k][col], csv[k][c.csv_columns[col]]) << k;
    }
  }
}

TEST(CliProgress, LongTransformAndEulerJobsReportFromTheCore) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const std::string dir = wd.path().string() + "/";
  write_field("t.grd", [](double x, double y) { return anomaly(x, y, 0, 90, 0); });
  write_field("big.grd", [](double x, double y) { return anomaly(x, y, 0, 90, 0); }, 1, 240);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* label;
    int reports;  // distinct percentages the core reports at least
  };
  const Case cases[] = {
      {"fifteen products", {"filter", "derivatives", dir + "t.grd", "-o", dir + "d.grd"}, "fifteen derivative grids", 15},
      {"four levels", {"filter", "levels", dir + "t.grd", "--from", "100", "--to", "500", "--step", "100", "-o", dir + "lv.grd"},
       "continuation levels", 4},
      // 256² processing nodes: 16 passes each way.
      {"out-of-core passes", {"filter", "upward", dir + "big.grd", "--height", "100", "--domain", "fft-out-of-core", "-o", dir + "up.grd"},
       "upward of", 32},
      {"Euler rows", {"euler", dir + "t.grd", "--window", "11", "-o", dir + "sol.csv"}, "Euler deconvolution", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = run_on_terminal(c.args);
    const std::size_t stage = shown.find(c.label);
    ASSERT_NE(stage, std::string::npos) << shown;
    std::set<int> percents;
    for (std::size_t p = shown.find('%', stage); p != std::string::npos; p = shown.find('%', p + 1)) {
      std::size_t b = p;
      while (b > 0 && std::isdigit(static_cast<unsigned char>(shown[b - 1]))) --b;
      if (b < p) percents.insert(std::stoi(shown.substr(b, p - b)));
      const std::size_t next_stage = shown.find("done", stage);
      if (next_stage != std::string::npos && p > next_stage) break;
    }
    EXPECT_GE(static_cast<int>(percents.size()), c.reports) << shown;
    EXPECT_EQ(percents.count(100), 1u) << shown;
    std::vector<std::string> quiet = c.args;
    quiet.insert(quiet.begin(), "--quiet");
    EXPECT_EQ(run_on_terminal(quiet).find('%'), std::string::npos);
  }
}

}  // namespace
}  // namespace devarev::test
