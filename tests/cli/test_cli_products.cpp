// devarev products against closed-form fields: pseudo-gravity by Poisson's relation, reduction to
// the pole at low latitudes, spectral-slope positions, continuation levels and the quarter turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#ifdef DEVAREV_WITH_GDAL
#include <gdal.h>
#endif

#include "cli_run.h"

namespace devarev::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::array<double, 3> direction(double inclination, double declination) {
  const double i = inclination * kPi / 180, d = declination * kPi / 180;
  return {std::cos(i) * std::sin(d), std::cos(i) * std::cos(d), std::sin(i)};
}

// A buried sphere (SI units; x east, y north, z down, observations at z = 0) magnetised along the
// main field by `magnetisation` A/m, of density contrast `density` kg/m³.
struct Sphere {
  double x, y, depth, radius, magnetisation = 1, density = 0;
  double volume() const { return 4.0 / 3.0 * kPi * radius * radius * radius; }
  // Total-field anomaly, nT: ΔT = Cm·M·V·F̂·(3(F̂·r̂)r̂ − F̂)/r³ with Cm = 1e-7 H/m.
  double anomaly(double px, double py, double inclination, double declination) const {
    const auto f = direction(inclination, declination);
    const double r[3] = {px - x, py - y, -depth};
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double fr = (f[0] * r[0] + f[1] * r[1] + f[2] * r[2]) / len;
    double t = 0;
    for (int k = 0; k < 3; ++k) t += f[k] * (3 * fr * r[k] / len - f[k]);
    return 1e9 * 1e-7 * magnetisation * volume() * t / (len * len * len);
  }
  // Vertical gravity (down positive), mGal: g = G·ρ·V·depth/r³.
  double gravity(double px, double py) const {
    const double r2 = (px - x) * (px - x) + (py - y) * (py - y) + depth * depth;
    return 1e5 * 6.674e-11 * density * volume() * depth / (r2 * std::sqrt(r2));
  }
};

struct Lattice {
  int n;
  double x0, y0, spacing;
  double x(int i) const { return x0 + (i - 1) * spacing; }
  double y(int j) const { return y0 + (j - 1) * spacing; }
};

template <typename F>
void write_lattice(const std::string& path, const Lattice& l, F f, int row_order = 1) {
  write_test_grid(path, l.n, l.n, l.x0, l.y0, l.spacing, l.spacing,
                  [&](int i, int j) { return static_cast<float>(f(l.x(i), l.y(j))); }, row_order);
}

// Values of a grid the command wrote, with the expected field on the same nodes, over the interior
// (`trim` nodes left out at each edge, where the edge extension departs from the infinite plane).
struct Pairs {
  std::vector<double> got, want;
};
template <typename F>
Pairs interior(const std::string& path, const Lattice& l, int trim, F expected) {
  Pairs p;
  auto g = io::read_grid(path);
  EXPECT_TRUE(g) << path;
  if (!g) return p;
  for (int j = 1 + trim; j <= l.n - trim; ++j)
    for (int i = 1 + trim; i <= l.n - trim; ++i) {
      p.got.push_back(g->at(i, j));
      p.want.push_back(expected(l.x(i), l.y(j)));
    }
  return p;
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// Relative RMS difference, optionally after removing each side's mean.
double relative_rms(const Pairs& p, bool remove_means = false) {
  const double mg = remove_means ? mean(p.got) : 0, mw = remove_means ? mean(p.want) : 0;
  double num = 0, den = 0;
  for (std::size_t k = 0; k < p.got.size(); ++k) {
    const double w = p.want[k] - mw, e = p.got[k] - mg - w;
    num += e * e;
    den += w * w;
  }
  return den > 0 ? std::sqrt(num / den) : 1e9;
}

// Least-squares scale s of got − mean ≈ s·(want − mean).
double fitted_scale(const Pairs& p) {
  const double mg = mean(p.got), mw = mean(p.want);
  double gw = 0, ww = 0;
  for (std::size_t k = 0; k < p.got.size(); ++k) {
    gw += (p.got[k] - mg) * (p.want[k] - mw);
    ww += (p.want[k] - mw) * (p.want[k] - mw);
  }
  return ww > 0 ? gw / ww : 0;
}

double peak(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

TEST(CliProducts, PseudoGravityIsTheSpheresGravityByPoissonsRelation) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const Lattice l{128, 500000, 4000000, 50};
  // ρ/M = 300 kg/m³ per A/m (a magnetite-bearing body of 2 A/m and 600 kg/m³).
  const Sphere s{l.x(64) + 140, l.y(64) - 90, 500, 150, 2, 600};
  struct Case {
    double inclination, declination;
  };
  for (const Case c : {Case{60, 25}, Case{-35, -12}}) {
    SCOPED_TRACE(std::to_string(c.inclination) + "/" + std::to_string(c.declination));
    write_lattice("tmi.grd", l, [&](double x, double y) { return s.anomaly(x, y, c.inclination, c.declination); });
    const RunResult r = run_cli("filter pseudo-gravity tmi.grd --inclination " + std::to_string(c.inclination) +
                                " --declination " + std::to_string(c.declination) + " --density-ratio 300 -o pg.grd");
    ASSERT_EQ(r.code, 0) << r.err;
    const Pairs p = interior("pg.grd", l, 16, [&](double x, double y) { return s.gravity(x, y); });
    const double rms = relative_rms(p, true), scale = fitted_scale(p);
    std::printf("pseudo-gravity I %g D %g: relative RMS %.4f, fitted scale %.4f\n", c.inclination, c.declination, rms, scale);
    // The job's response is exact; what is left is the periodic extension of a field that falls off
    // as 1/r² only, and the mean that no finite grid can recover (removed on both sides).
    EXPECT_LT(rms, 0.03);
    EXPECT_NEAR(scale, 1.0, 0.03);  // the stated constant, not a fitted one
  }
}


// Rows of a CSV (after its header line) or of the native slope table (after its two heading lines),
// as numbers.
std::vector<std::vector<double>> slope_rows(const std::string& text, bool csv) {
  std::vector<std::vector<double>> rows;
  std::size_t pos = 0;
  int line = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string s = text.substr(pos, end - pos);
    pos = end + 1;
    if (line++ < (csv ? 1 : 2)) continue;
    for (char& c : s)
      if (c == ',') c = ' ';
    std::vector<double> row;
    const char* p = s.c_str();
    char* next = nullptr;
    for (double v = std::strtod(p, &next); next != p; v = std::strtod(p, &next)) {
      row.push_back(v);
      p = next;
    }
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

TEST(CliProducts, SpectralSlopeRowsLieAtTheCentresOfTheirWindows) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // Zero everywhere but one node: only the windows that hold the spike have power, so the rows are
  // exactly those windows. With a window of h = 16 nodes moved by one node, the centres of the
  // windows holding node (30, 40) lie from 7.5 nodes before it to 7.5 nodes after it on each axis:
  // their mean is the spike's position and none is farther than 7.5 nodes.
  const Lattice l{64, 1000, 2000, 10};
  const double xs = l.x(30), ys = l.y(40);
  auto spike = [&](double x, double y) { return (x == xs && y == ys) ? 100.0 : 0.0; };
  write_lattice("bottom_up.grd", l, spike, 1);
  write_lattice("top_down.grd", l, spike, -2);
  ASSERT_EQ(run_cli("convert bottom_up.grd -o spike.tif").code, 0);
  ASSERT_EQ(run_cli("convert bottom_up.grd -o spike.nc").code, 0);
  ASSERT_EQ(run_cli("convert bottom_up.grd -o spike.xyz").code, 0);
  for (const char* input : {"bottom_up.grd", "top_down.grd", "spike.tif", "spike.nc", "spike.xyz"})
    for (const char* output : {"rows.csv", "rows.txt"}) {
      SCOPED_TRACE(std::string(input) + " -> " + output);
      const RunResult r = run_cli(std::string("filter spectral-slope ") + input + " --window 33 --step 1 -o " + output);
      ASSERT_EQ(r.code, 0) << r.err;
      const auto rows = slope_rows(slurp(output), std::string(output) == "rows.csv");
      ASSERT_EQ(rows.size(), 16u * 16u);
      double sx = 0, sy = 0, far = 0;
      for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 5u);
        sx += row[0] - xs;
        sy += row[1] - ys;
        far = std::max({far, std::fabs(row[0] - xs), std::fabs(row[1] - ys)});
      }
      // Positions are exact multiples of half a node (the table prints them with one decimal).
      EXPECT_NEAR(sx / rows.size(), 0.0, 1e-9);
      EXPECT_NEAR(sy / rows.size(), 0.0, 1e-9);
      EXPECT_NEAR(far, 7.5 * l.spacing, 1e-9);
      if (std::string(output) == "rows.txt") {  // the job's layout: two heading lines, 61-byte rows
        const auto lines = file_lines(output);
        ASSERT_EQ(lines.size(), 2u + rows.size());
        EXPECT_EQ(lines[0], "Log spectral slope computed using fft of   16  points\r\n");
        EXPECT_EQ(lines[1], "X,Y,slope_low,slope_med,slope_high\r\n");
        for (std::size_t k = 2; k < lines.size(); ++k) ASSERT_EQ(lines[k].size(), 61u) << lines[k];
      }
    }

  // On a field with power everywhere: 512² nodes from (1000, 2000) at 10 m, a window of 32 nodes
  // moved by 8. The first window covers the top-left 32 × 32 nodes, x 1000..1310 and y 6800..7110;
  // the last one the nodes 481..512 across and 1..32 up from the bottom.
  const Lattice big{512, 1000, 2000, 10};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<double> values(static_cast<std::size_t>(big.n) * big.n);
  for (double& v : values) v = noise(rng);
  write_test_grid("noise.grd", big.n, big.n, big.x0, big.y0, big.spacing, big.spacing,
                  [&](int i, int j) { return static_cast<float>(values[(j - 1) * big.n + (i - 1)]); }, -2);
  for (const char* output : {"rows.csv", "rows.txt"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(run_cli(std::string("filter spectral-slope noise.grd --window 65 --step 8 -o ") + output).code, 0);
    const auto rows = slope_rows(slurp(output), std::string(output) == "rows.csv");
    ASSERT_EQ(rows.size(), 61u * 61u);
    EXPECT_EQ(rows.front()[0], 1155);
    EXPECT_EQ(rows.front()[1], 6955);
    EXPECT_EQ(rows.back()[0], 5955);
    EXPECT_EQ(rows.back()[1], 2155);
  }
}


TEST(CliProducts, LevelsAreUpwardContinuationsWithTheRegionalPlane) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const Lattice l{96, 300000, 5000000, 50};
  const Sphere s{l.x(48) + 130, l.y(48) - 70, 400, 120, 3};
  // A regional plane under a dipole anomaly; the plane continues upward unchanged.
  auto plane = [&](double x, double y) { return 500 + 0.2 * (x - l.x0) / l.spacing + 0.1 * (y - l.y0) / l.spacing; };
  auto field = [&](double x, double y, double height) {
    Sphere up = s;
    up.depth += height;
    return plane(x, y) + up.anomaly(x, y, 90, 0);
  };
  write_lattice("t.grd", l, [&](double x, double y) { return field(x, y, 0); });
  struct Case {
    std::string options;
    std::vector<std::string> heights;  // as the file names give them
  };
  const Case cases[] = {
      {"--from 100 --to 300 --step 100", {"100", "200", "300"}},    // --to on a step is a level
      {"--from 100 --to 250 --step 100", {"100", "200"}},           // --to between steps is not
      {"--from 0.1 --to 0.3 --step 0.1", {"0.1", "0.2", "0.3"}},    // 0.1 + 2·0.1 falls just above 0.3
      {"--from 25 --to 100 --step 37.5 --trend drop", {"25", "62.5", "100"}},
      {"--from 50 --to 50 --step 10", {"50"}},
      // In space each level's operator is sized for its height, as upward's is.
      {"--from 100 --to 200 --step 100 --domain space", {"100", "200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult r = run_cli("filter levels t.grd " + c.options + " -o lv.grd");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string listed;
    for (const std::string& h : c.heights) listed += "lv_level_" + h + ".grd\n";
    ASSERT_EQ(r.out, listed);
    const bool drop = c.options.find("drop") != std::string::npos;
    for (const std::string& h : c.heights) {
      SCOPED_TRACE(h);
      const bool space = c.options.find("space") != std::string::npos;
      ASSERT_EQ(run_cli("filter upward t.grd --height " + h + (drop ? " --trend drop" : "") +
                        (space ? " --domain space" : "") + " -o single.grd").code, 0);
      auto level = io::read_grid("lv_level_" + h + ".grd");
      auto single = io::read_grid("single.grd");
      ASSERT_TRUE(level && single);
      ASSERT_EQ(level->values.size(), single->values.size());
      double largest = 0;
      for (float v : single->values) largest = std::max(largest, std::fabs(static_cast<double>(v)));
      for (std::size_t k = 0; k < level->values.size(); ++k)
        ASSERT_NEAR(level->values[k], single->values[k], 1e-6 * largest) << k;
      if (drop) continue;
      // With the plane added back the level is the field higher up: the continuation of the anomaly
      // is exact in the wavenumber domain, what is left comes from the edges (16 nodes trimmed).
      const double height = std::stod(h);
      const Pairs p = interior("lv_level_" + h + ".grd", l, 16, [&](double x, double y) { return field(x, y, height); });
      EXPECT_LT(relative_rms(p), 0.002);
    }
  }
  // Too many levels, and a step that is not positive, are refused.
  EXPECT_EQ(run_cli("filter levels t.grd --from 1 --to 2000 --step 1 -o lv.grd").code, 2);
  EXPECT_EQ(run_cli("filter levels t.grd --from 1 --to 20 --step 0 -o lv.grd").code, 2);
}


#ifdef DEVAREV_WITH_GDAL
// Geotransform and CRS of a raster as GDAL reads them.
struct Georeference {
  std::array<double, 6> transform{};
  std::string crs;
  int columns = 0, rows = 0;
  std::vector<float> values;  // line after line from the top, as GDAL presents them
};
Georeference read_with_gdal(const std::string& path) {
  Georeference r;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  EXPECT_NE(ds, nullptr) << path;
  if (!ds) return r;
  EXPECT_EQ(GDALGetGeoTransform(ds, r.transform.data()), CE_None);
  const char* wkt = GDALGetProjectionRef(ds);
  r.crs = wkt ? wkt : "";
  r.columns = GDALGetRasterXSize(ds);
  r.rows = GDALGetRasterYSize(ds);
  r.values.resize(static_cast<std::size_t>(r.columns) * r.rows);
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, r.columns, r.rows, r.values.data(), r.columns, r.rows,
                         GDT_Float32, 0, 0),
            CE_None);
  GDALClose(ds);
  return r;
}
#endif

TEST(CliProducts, QuarterTurnLiesInItsOwnFrameWithoutACrs) {
  REQUIRE_CLI();
#ifndef DEVAREV_WITH_GDAL
  GTEST_SKIP() << "GDAL is not part of this build";
#else
  ScopedWorkDir wd;
  // A UTM-sized grid of 5 columns by 3 rows; value 10·row + column (rows from the south).
  const double x0 = 730000, y0 = 4060000, dx = 100, dy = 50;
  write_test_grid("g.grd", 5, 3, x0, y0, dx, dy, [](int i, int j) { return static_cast<float>(10 * j + i); });
  ASSERT_EQ(run_cli("convert g.grd -o g.tif --crs EPSG:32633").code, 0);
  const RunResult r = run_cli("flip g.tif -o turned.tif");
  ASSERT_EQ(r.code, 0) << r.err;
  const Georeference t = read_with_gdal("turned.tif");
  // No reference system: the turned grid's coordinates are not places on the ground.
  EXPECT_EQ(t.crs, "");
  ASSERT_EQ(t.columns, 3);
  ASSERT_EQ(t.rows, 5);
  // Frame of the map turned a quarter turn counter-clockwise about (0, 0): a node that lay at (x, y)
  // has the frame coordinates (-y, x). The node centres of the GeoTIFF (pixel centres) say exactly that.
  EXPECT_EQ(t.transform[2], 0.0);
  EXPECT_EQ(t.transform[4], 0.0);
  for (int line = 0; line < t.rows; ++line)
    for (int pixel = 0; pixel < t.columns; ++pixel) {
      SCOPED_TRACE(std::to_string(pixel) + "," + std::to_string(line));
      const double u = t.transform[0] + (pixel + 0.5) * t.transform[1], v = t.transform[3] + (line + 0.5) * t.transform[5];
      // Back on the map: (x, y) = (v, -u); the node there held 10·row + column.
      const double x = v, y = -u;
      const int i = static_cast<int>(std::lround((x - x0) / dx)) + 1, j = static_cast<int>(std::lround((y - y0) / dy)) + 1;
      ASSERT_NEAR(x, x0 + (i - 1) * dx, 1e-6);
      ASSERT_NEAR(y, y0 + (j - 1) * dy, 1e-6);
      ASSERT_TRUE(i >= 1 && i <= 5 && j >= 1 && j <= 3);
      EXPECT_EQ(t.values[static_cast<std::size_t>(line) * t.columns + pixel], static_cast<float>(10 * j + i));
    }
  // The native output says the same; four turns give back the input's values and coordinates.
  ASSERT_EQ(run_cli("flip g.grd -o t1.grd").code, 0);
  auto t1 = io::read_grid("t1.grd");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->header.x0, -(y0 + 2 * dy));
  EXPECT_EQ(t1->header.y0, x0);
  EXPECT_EQ(t1->header.dx, dy);
  EXPECT_EQ(t1->header.dy, dx);
  ASSERT_EQ(run_cli("flip t1.grd -o t2.grd").code, 0);
  ASSERT_EQ(run_cli("flip t2.grd -o t3.nc").code, 0);
  ASSERT_EQ(run_cli("flip t3.nc -o t4.grd").code, 0);
  auto back = io::read_grid("t4.grd");
  auto input = io::read_grid("g.grd");
  ASSERT_TRUE(back && input);
  EXPECT_EQ(back->header.nx, 5);
  EXPECT_EQ(back->header.ny, 3);
  EXPECT_DOUBLE_EQ(back->header.x0, x0);
  EXPECT_DOUBLE_EQ(back->header.y0, y0);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(back->at(i, j), input->at(i, j));
  // A CRS cannot be given to a turned grid.
  const RunResult refused = run_cli("flip g.grd -o x.tif --crs EPSG:32633");
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("own frame"), std::string::npos) << refused.err;
  EXPECT_FALSE(io::file_exists("x.tif"));
#endif
}


TEST(CliProducts, ReductionToThePoleIsStableAtLowLatitudes) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const Lattice small{128, 0, 0, 50};
  auto reduce = [&](double inclination, double declination, double noise, const std::string& options, int nodes = 128) {
    const Lattice l{nodes, 0, 0, 50};
    const Sphere s{l.x(l.n / 2) + 130, l.y(l.n / 2) - 70, 400, 150, 2};
    auto pole = [&](double x, double y) { return s.anomaly(x, y, 90, 0); };
    std::mt19937 rng(11);
    std::normal_distribution<double> gauss(0, 1);
    std::vector<double> field(static_cast<std::size_t>(l.n) * l.n);
    double largest = 0;
    for (int j = 1; j <= l.n; ++j)
      for (int i = 1; i <= l.n; ++i) {
        field[(j - 1) * l.n + (i - 1)] = s.anomaly(l.x(i), l.y(j), inclination, declination);
        largest = std::max(largest, std::fabs(field[(j - 1) * l.n + (i - 1)]));
      }
    for (double& v : field) v += noise * largest * gauss(rng);
    write_test_grid("tmi.grd", l.n, l.n, l.x0, l.y0, l.spacing, l.spacing,
                    [&](int i, int j) { return static_cast<float>(field[(j - 1) * l.n + (i - 1)]); });
    const RunResult r = run_cli("filter rtp tmi.grd --inclination " + std::to_string(inclination) + " --declination " +
                                std::to_string(declination) + " " + options + " -o rtp.grd");
    EXPECT_EQ(r.code, 0) << r.err;
    struct Outcome {
      double error, gain;
      std::string err;
    };
    const Pairs p = interior("rtp.grd", l, 16, pole);
    const Pairs whole = interior("rtp.grd", l, 0, pole);
    return Outcome{relative_rms(p), peak(whole.got) / largest, r.err};
  };
  struct Case {
    const char* what;
    double inclination, declination, noise;
    std::string options;
    double error, gain;  // largest relative RMS error against the pole field and largest gain
    bool warns;
  };
  const Case cases[] = {
      // High latitude: the exact reduction, as before (the periodic extension leaves about 0.5 %).
      {"60 degrees", 60, 25, 0, "", 0.01, 1e9, false},
      {"60 degrees, forced", 60, 25, 0, "--stabilise", 0.01, 1e9, false},
      // 0.3 % noise at 15 degrees: the exact reduction amplifies it up to 15 times across the
      // declination (about 12 % error here); the Wiener estimate keeps the error near 3 %.
      {"15 degrees, noisy", 15, 20, 0.003, "", 0.10, 1e9, false},
      {"15 degrees, noisy, exact", 15, 20, 0.003, "--no-stabilise", 1e9, 1e9, true},
      {"-8 degrees, noisy", -8, -30, 0.003, "", 0.10, 1e9, false},
      // 3 degrees: the pole field of this sphere peaks at 1.97 times the input's largest value; noise
      // must not raise the output above twice the input anywhere (the exact reduction: 1/sin²3° = 365).
      {"3 degrees", 3, 20, 0, "", 0.10, 2.0, false},
      {"3 degrees, noisy", 3, 20, 0.003, "", 0.25, 2.0, false},
      {"3 degrees, noisy, exact", 3, 20, 0.003, "--no-stabilise", 1e9, 1e9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto o = reduce(c.inclination, c.declination, c.noise, c.options);
    std::printf("rtp %s: error %.4f, gain %.3f\n", c.what, o.error, o.gain);
    EXPECT_LT(o.error, c.error);
    EXPECT_LT(o.gain, c.gain);
    EXPECT_EQ(o.err.find("warning") != std::string::npos, c.warns) << o.err;
  }
  // Without stabilisation the noisy low-latitude cases are the ones that fail the goals.
  EXPECT_GT(reduce(15, 20, 0.003, "--no-stabilise").error, 0.10);
  EXPECT_GT(reduce(3, 20, 0.003, "--no-stabilise").gain, 2.0);
  // A grid larger than one tile of the noise estimate (320² nodes: four tiles of 256²).
  const auto exact = reduce(15, 20, 0.003, "--no-stabilise", 320), stable = reduce(15, 20, 0.003, "", 320);
  std::printf("rtp 15 degrees, noisy, 320 nodes: error %.4f (exact %.4f)\n", stable.error, exact.error);
  EXPECT_LT(stable.error, 0.5 * exact.error);
  EXPECT_LT(reduce(3, 20, 0.003, "", 320).gain, 2.0);
  // The stabilised form works on the spectrum: the space domain cannot give it.
  const Sphere s{small.x(64), small.y(64), 400, 150, 2};
  write_lattice("tmi.grd", small, [&](double x, double y) { return s.anomaly(x, y, 10, 0); });
  EXPECT_EQ(run_cli("filter rtp tmi.grd --inclination 10 --declination 0 --stabilise --domain space -o x.grd").code, 2);
  const RunResult space = run_cli("filter rtp tmi.grd --inclination 10 --declination 0 --domain space --window 21 -o x.grd");
  if (space.code == 0) {
    EXPECT_NE(space.err.find("warning"), std::string::npos) << space.err;
  }
  EXPECT_EQ(run_cli("filter rtp tmi.grd --inclination 10 --declination 0 --stabilise --no-stabilise -o x.grd").code, 2);
}

}  // namespace
}  // namespace devarev::test
