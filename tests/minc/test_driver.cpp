// MINC from the caller's side: statuses, "minc.log" bytes, scratch files, reproduction of surfaces.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "io/io.h"
#include "minc/minc_internal.h"
#include "support/test_support.h"

namespace devarev::minc {
namespace {

// The relaxation counter shared by the calls of this file, as a context holds it.
OverRelaxationState& relaxation() {
  static OverRelaxationState s;
  return s;
}

using test::ScopedWorkDir;

using MincFn = void (*)(const char*, int32_t, const float*, const float*, const float*, const float*,
                        const int32_t*, const int32_t*, const float*, const char*, int32_t, const int32_t*,
                        const float*, const int32_t*, const int32_t*, const int32_t*, float*, float*, const float*,
                        int32_t*);

// The exported MINC, loaded from the library as a host would.
MincFn exported_minc() {
  static void* handle = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<MincFn>(dlsym(handle, "MINC")) : nullptr;
}

struct Call {
  std::string out = "out.grd", in = "pts.bin";
  bool out_nul = true, in_nul = true;
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  int32_t nx = 30, ny = 20;
  float radius = 0;
  int32_t zch = 1;
  float znull = -99999.0f;
  int32_t nch = 1, ztrans = 0, roword = 1;
  float angle = 0;
  int32_t maxit = 0;
  float zmin = 12345.0f, zmax = 12345.0f;

  // Through the exported entry point, as a host calls it. The library keeps its own over-relaxation
  // counter, so sweeps may differ from call to call.
  int32_t run_exported() {
    const std::string ob = test::padded(out, 256, out_nul), ib = test::padded(in, 256, in_nul);
    int32_t ier = maxit;
    exported_minc()(ob.data(), 256, &x0, &y0, &dx, &dy, &nx, &ny, &radius, ib.data(), 256, &zch, &znull, &nch,
                    &ztrans, &roword, &zmin, &zmax, &angle, &ier);
    return ier;
  }
  // Through the core with the counter at 0, so that results are reproducible between calls.
  int32_t run() {
    MincRequest rq;
    rq.output_name = out.empty() ? std::string("outfile.grd") : out;
    rq.input_name = in;
    rq.input_name_usable = in_nul || in.size() >= 2;
    rq.x0 = x0, rq.y0 = y0, rq.dx = dx, rq.dy = dy, rq.nx = nx, rq.ny = ny, rq.radius = radius;
    rq.zch = zch, rq.znull = znull, rq.nch = nch, rq.ztrans = ztrans, rq.roword = roword, rq.angle = angle;
    rq.maxit = maxit;
    relaxation().growth_counter = 0;
    const MincResult r = MINC(rq, relaxation());
    if (r.range_set) zmin = r.zmin, zmax = r.zmax;
    return r.status;
  }
};

using Surface = float (*)(float, float);
float plane(float x, float y) { return 0.02f * x - 0.035f * y + 1.5f; }
// Evaluated in double and rounded once, so that every C library gives the same float inputs.
float smooth(float x, float y) {
  return static_cast<float>(3.0 * std::sin(x / 23.0) * std::cos(y / 17.0) + 0.01 * x);
}

// Scattered points (x, y, z) with z from a surface, over [x0, x1] × [y0, y1].
void write_scattered(const std::string& path, int n, float x0, float x1, float y0, float y1, Surface f,
                     unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> ux(x0, x1), uy(y0, y1);
  std::vector<std::vector<float>> recs;
  for (int k = 0; k < n; ++k) {
    const float x = ux(gen), y = uy(gen);
    recs.push_back({x, y, f(x, y)});
  }
  test::write_points(path, recs);
}

io::Grid read_output(const std::string& name = "out.grd") {
  auto g = io::read_grid(name);
  EXPECT_TRUE(g.has_value());
  return g ? *g : io::Grid{};
}

// Largest and RMS error of a grid against a surface at its nodes (null nodes skipped and counted).
struct Misfit {
  double worst = 0, rms = 0;
  long nulls = 0;
};
Misfit misfit(const io::Grid& g, Surface f) {
  Misfit m;
  double s = 0;
  long n = 0;
  for (int j = 1; j <= g.header.ny; ++j)
    for (int i = 1; i <= g.header.nx; ++i) {
      const float v = g.at(i, j);
      if (v <= -1.0e30f) {
        ++m.nulls;
        continue;
      }
      const double e = v - f(static_cast<float>(g.header.x0 + (i - 1) * g.header.dx),
                             static_cast<float>(g.header.y0 + (j - 1) * g.header.dy));
      s += e * e;
      m.worst = std::max(m.worst, std::fabs(e));
      ++n;
    }
  m.rms = n ? std::sqrt(s / n) : 0;
  return m;
}

class Minc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(exported_minc(), nullptr);
    relaxation().growth_counter = 0;
  }
  ScopedWorkDir wd;
};

// The argument, half-window and plan lines of "minc.log", byte for byte, then one block.
TEST_F(Minc, LogBytes) {
  write_scattered("pts.bin", 200, 100.0f, 200.0f, -20.0f, 80.0f, plane);
  Call c;
  c.x0 = 100.5f;
  c.y0 = -20.25f;
  c.dx = 2.0f;
  c.dy = 2.5f;
  c.nx = 50;
  c.ny = 40;
  c.zch = 1;
  c.nch = 1;
  c.angle = 1.5f;
  ASSERT_EQ(c.run_exported(), 0);
  auto line = [](std::string label, std::string number) {
    label.resize(16, ' ');
    return label + number + "\r\n";
  };
  const std::string expected = line(" x origin ", "      100.50") +
                               std::string(" y origin     ") + "        -20.25" + "\r\n" +
                               line(" x cell size ", "      2.0000") + line(" y cell size ", "      2.5000") +
                               line(" num columns  ", "         50.") + line(" num rows ", "         40.") +
                               line(" z channel ", "          1.") + line(" max chan ", "          1.") +
                               line(" search radius ", "       0.000") +
                               std::string(" rotation angle ") + "       1.500 \r\n" +
                               line(" null data ", "  -99999.000") + line(" half window ", "          0.") +
                               line(" number tiers ", "          1.") + line(" sections/tier ", "          1.") +
                               line(" columns/block ", "         54.") + line(" rows/block ", "         44.") +
                               "\r\n tier  sect   init err    end err    #iterations\r\n";
  const auto bytes = test::read_bytes("minc.log");
  const std::string log(bytes.begin(), bytes.end());
  ASSERT_EQ(log.size(), expected.size() + 43);
  EXPECT_EQ(log.substr(0, expected.size()), expected);
  const std::string block = log.substr(expected.size());
  EXPECT_EQ(block.substr(0, 11), "   1.    1.");
  EXPECT_EQ(block.substr(41), "\r\n");
  EXPECT_EQ(block[17], '.');  // errors with four decimals in fields of 10 from bytes 12 and 23
  EXPECT_EQ(block[28], '.');
  EXPECT_EQ(block[40], '.');  // sweeps without decimals ending at byte 40
}

TEST_F(Minc, MaskingLogLines) {
  write_scattered("pts.bin", 300, 0.0f, 29.0f, 0.0f, 19.0f, plane);
  Call c;
  c.radius = 3.0f;
  ASSERT_EQ(c.run(), 0);
  const auto bytes = test::read_bytes("minc.log");
  const std::string log(bytes.begin(), bytes.end());
  // Right after the argument lines (10 of 30 bytes, one of 31).
  EXPECT_EQ(log.substr(331, 90), std::string(" half window              3.\r\n") +
                                     " total columns           36.\r\n" + " total rows              26.\r\n");
  EXPECT_TRUE(wd.scratch_files().empty());
}

TEST_F(Minc, RadiusBeyondTheGridMeansNoMasking) {
  write_scattered("pts.bin", 300, 0.0f, 29.0f, 0.0f, 19.0f, plane);
  for (float radius : {31.0f, -4.0f, 0.0f}) {
    SCOPED_TRACE(radius);
    Call c;
    c.radius = radius;  // wider than NX·DX = 30, negative, or 0
    ASSERT_EQ(c.run(), 0);
    const auto bytes = test::read_bytes("minc.log");
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_EQ(log.substr(331, 30), " half window              0.\r\n");
    EXPECT_EQ(log.find("total columns"), std::string::npos);
    EXPECT_EQ(misfit(read_output(), plane).nulls, 0);
  }
}

// A narrow grid in a plan of several tiers works with the overlap lowered to 5.
TEST_F(Minc, NarrowGridLowersTheOverlap) {
  write_scattered("pts.bin", 3000, 0.0f, 7.0f, 0.0f, 1999.0f, plane);
  Call c;
  c.nx = 8;
  c.ny = 2000;
  ASSERT_EQ(c.run(), 0);
  const BlockLayout l = block_layout(12, 2004, 5);
  const auto bytes = test::read_bytes("minc.log");
  const std::string log(bytes.begin(), bytes.end());
  auto plan_line = [](std::string label, int v) {
    label.resize(16, ' ');
    const std::string number = std::to_string(v) + ".";
    return label + std::string(12 - number.size(), ' ') + number + "\r\n";
  };
  EXPECT_NE(log.find(plan_line(" number tiers ", l.tiers)), std::string::npos);
  EXPECT_NE(log.find(plan_line(" rows/block ", l.rows)), std::string::npos);
  EXPECT_GT(l.tiers, 1);
  const Misfit m = misfit(read_output(), plane);
  EXPECT_EQ(m.nulls, 0);
  // Looser than PlaneIsReproduced: every node lies within four nodes of a free edge, where the
  // unconverged error of the start surface lingers longest.
  EXPECT_LT(m.rms, 0.02);
}

TEST_F(Minc, PlaneIsReproduced) {
  struct Case {
    const char* name;
    int nx, ny;
    float angle, radius;
  } cases[] = {{"one block", 50, 40, 0, 0},
               {"three tiers", 300, 200, 0, 0},
               {"rotated", 60, 50, 100, 0},  // folds to 10 degrees
               {"masked", 60, 50, 0, 6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_scattered("pts.bin", k.nx * k.ny / 6, 0.0f, static_cast<float>(k.nx - 1), 0.0f,
                    static_cast<float>(k.ny - 1), plane);
    Call c;
    c.nx = k.nx;
    c.ny = k.ny;
    c.angle = k.angle;
    c.radius = k.radius;
    ASSERT_EQ(c.run(), 0);
    const Misfit m = misfit(read_output(), plane);
    // Tolerance: a plane satisfies every equation, so only the unconverged part of the start surface
    // remains (sweeps stop at a change of 1e-4 per sweep); it lingers up to ~0.15 at free edges and
    // corners that lie a few nodes from the nearest datum, and is far smaller inside.
    EXPECT_LT(m.worst, 0.25);
    EXPECT_LT(m.rms, 0.005);
    if (k.angle == 0 && k.radius == 0) {
      EXPECT_EQ(m.nulls, 0);
    }
    EXPECT_TRUE(wd.scratch_files().empty());
  }
}

// A smooth surface sampled at scattered points is reproduced closely at the nodes, also across the
// seams of a plan of several sections and tiers.
TEST_F(Minc, SmoothSurfaceAcrossBlockSeams) {
  const int n = 600;
  const BlockLayout l = block_layout(n + 4, n + 4, 10);
  ASSERT_GT(l.sections, 1);
  ASSERT_GT(l.tiers, 1);
  write_scattered("pts.bin", n * n / 16, 0.0f, n - 1.0f, 0.0f, n - 1.0f, smooth);
  Call c;
  c.nx = n;
  c.ny = n;
  ASSERT_EQ(c.run(), 0);
  const io::Grid g = read_output();
  const Misfit m = misfit(g, smooth);
  EXPECT_EQ(m.nulls, 0);
  // Tolerances: the curvature solution differs from the sine surface between data (mean spacing 4
  // nodes) by a fraction of the surface's local curvature; amplitude 3.
  EXPECT_LT(m.rms, 0.01);
  // The free edges extrapolate the curved surface beyond the outermost data: errors up to ~0.6 there.
  EXPECT_LT(m.worst, 1.0);
  // Seams: nodes within the block overlaps (padded columns s·SX + 1 .. s·SX + 10, rows likewise) are
  // no worse than the interior of the blocks, away from the grid's edges.
  const int sx = l.columns - 10, sy = l.rows - 10;
  double seam = 0, rest = 0;
  for (int j = 6; j <= n - 5; ++j)
    for (int i = 6; i <= n - 5; ++i) {
      const double e = std::fabs(g.at(i, j) - smooth(static_cast<float>(i - 1), static_cast<float>(j - 1)));
      const int pi = i + 2, pj = j + 2;  // padded position
      const bool near_seam = (pi > sx && (pi - 1) % sx < 10) || (pj > sy && (pj - 1) % sy < 10);
      double& worst = near_seam ? seam : rest;
      worst = std::max(worst, e);
    }
  EXPECT_GT(seam, 0.0);
  EXPECT_LT(rest, 0.15);  // inside, between data 4 nodes apart
  EXPECT_LT(seam, 2.0 * rest + 1.0e-3);
}

TEST_F(Minc, DatumOnNodeIsHonoured) {
  // A sparse regular pattern of data exactly on nodes: those nodes are fixed at their values.
  std::vector<std::vector<float>> recs;
  for (int j = 2; j < 40; j += 5)
    for (int i = 3; i < 50; i += 6) recs.push_back({static_cast<float>(i), static_cast<float>(j), smooth(i, j)});
  test::write_points("pts.bin", recs);
  Call c;
  c.nx = 50;
  c.ny = 40;
  ASSERT_EQ(c.run(), 0);
  const io::Grid g = read_output();
  // Exact up to the weighted mean of a single datum, w·z / w, which may round by an ulp.
  for (const auto& r : recs) EXPECT_FLOAT_EQ(g.at(static_cast<int>(r[0]) + 1, static_cast<int>(r[1]) + 1), r[2]);
}

TEST_F(Minc, AngleFolding) {
  write_scattered("pts.bin", 600, 0.0f, 39.0f, 0.0f, 29.0f, plane);
  auto grid_at = [](float angle) {
    Call c;
    c.nx = 40;
    c.ny = 30;
    c.angle = angle;
    EXPECT_EQ(c.run(), 0);
    return read_output().values;
  };
  const auto straight = grid_at(0.0f);
  EXPECT_EQ(grid_at(1.5f), straight);  // below 2 degrees: no rotation
  EXPECT_EQ(grid_at(90.0f), straight);  // folds to 0
  EXPECT_NE(grid_at(100.0f), straight);  // folds to 10: a rotated frame
  EXPECT_EQ(grid_at(100.0f), grid_at(10.0f));
}

TEST_F(Minc, SweepLimit) {
  write_scattered("pts.bin", 4000, 0.0f, 299.0f, 0.0f, 199.0f, smooth);
  auto largest_sweeps = [](int32_t maxit) {
    relaxation().growth_counter = 0;
    Call c;
    c.nx = 300;
    c.ny = 200;
    c.maxit = maxit;
    EXPECT_EQ(c.run(), 0);
    const auto bytes = test::read_bytes("minc.log");
    const std::string log(bytes.begin(), bytes.end());
    int most = 0;
    for (std::size_t p = log.find("#iterations\r\n"); p != std::string::npos; p = log.find("#iterations\r\n", p + 1))
      most = std::max(most, std::stoi(log.substr(p + 13 + 37, 3)));
    return most;
  };
  EXPECT_EQ(largest_sweeps(32), 32);
  EXPECT_GT(largest_sweeps(10), 32);  // below 32 means 512
  EXPECT_LE(largest_sweeps(40), 40);
}

// Failures: the status, no scratch file, no output grid.
TEST_F(Minc, FailureStatuses) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    const char* name;
    std::vector<std::vector<float>> points;  // written to pts.bin unless empty and `missing`
    bool missing;
    void (*tweak)(Call&);
    int32_t status;
  } cases[] = {
      {"missing file", {}, true, [](Call&) {}, -1002},
      {"empty file", {}, false, [](Call&) {}, -1002},
      {"all outside", {{100, 100, 1}, {-50, 3, 2}}, false, [](Call&) {}, -1002},
      {"NaN and infinite", {{nan, 3, 1}, {4, inf, 1}, {5, 5, nan}, {6, 6, -inf}}, false, [](Call&) {}, -1002},
      // Values beyond the data range are skipped like NaN (they overflowed the sums into NaN nodes).
      {"values beyond the data range", {{5, 5, 3e38f}, {6, 6, -1e38f}, {7, 7, 1.5e15f}}, false, [](Call&) {}, -1002},
      {"null values only", {{5, 5, -99999}}, false, [](Call&) {}, -1002},
      {"log of non-positive", {{5, 5, 0}, {6, 6, -3}}, false, [](Call& c) { c.ztrans = 2; }, -1002},
      {"rotated, no valid point", {{5, 5, -99999}}, false, [](Call& c) { c.angle = 30; }, -1000},
      {"rotated, identical points", {{5, 5, 1}, {5, 5, 2}}, false, [](Call& c) { c.angle = 30; }, -1000},
      {"name of one character", {{5, 5, 1}}, false, [](Call& c) { c.in_nul = false, c.in.resize(1); }, -1000},
      {"NX 0", {{5, 5, 1}}, false, [](Call& c) { c.nx = 0; }, -996},
      {"NY negative", {{5, 5, 1}}, false, [](Call& c) { c.ny = -3; }, -996},
      {"DX 0", {{5, 5, 1}}, false, [](Call& c) { c.dx = 0; }, -996},
      {"DY negative", {{5, 5, 1}}, false, [](Call& c) { c.dy = -1; }, -996},
      {"X0 NaN", {{5, 5, 1}}, false, [](Call& c) { c.x0 = std::nanf(""); }, -996},
      {"channel beyond record", {{5, 5, 1}}, false, [](Call& c) { c.zch = 2; }, -996},
      {"NX 5 in a multi-block plan", {{2, 5, 1}}, false, [](Call& c) { c.nx = 5; c.ny = 2000; }, -999},
      {"row wider than the work array", {{5, 5, 1}}, false, [](Call& c) { c.nx = 300000; c.ny = 11; }, -1012},
      {"beyond 3600 blocks", {{5, 5, 1}}, false, [](Call& c) { c.nx = 100000; c.ny = 100000; }, -2},
      {"absurd size", {{5, 5, 1}}, false, [](Call& c) { c.nx = 2147483647; c.ny = 2147483647; }, -2},
      // The rotated frame sizes its work grid by the data, but its output grid allocated a row of NX
      // floats (8 GiB) and would have been written in full.
      {"rotated, absurd output size", {{5, 5, 1}, {9, 6, 2}, {6, 9, 3}}, false, [](Call& c) { c.angle = 30; c.nx = 2147483647; c.ny = 1000; }, -2},
      {"rotated wild point", {{5, 5, 1}, {3.0e37f, 5, 1}}, false, [](Call& c) { c.angle = 30; }, -1001},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove("pts.bin");
    std::filesystem::remove("out.grd");
    if (!k.missing) test::write_points("pts.bin", k.points);
    Call c;
    k.tweak(c);
    EXPECT_EQ(c.run_exported(), k.status);
    EXPECT_TRUE(wd.scratch_files().empty());
    EXPECT_FALSE(std::filesystem::exists("out.grd"));
    EXPECT_EQ(c.zmin, 12345.0f);  // the range is written back only with a grid
  }
}

// One value beyond the data range among 300 points (3e38 or 1e38 made every node NaN with status
// 0): it is skipped like a NaN, and the grid is the one of the other 299 points, byte for byte.
TEST_F(Minc, ValueBeyondTheDataRangeIsSkipped) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> ux(0.0f, 29.0f), uy(0.0f, 19.0f);
  std::vector<std::vector<float>> recs;
  for (int k = 0; k < 300; ++k) {
    const float x = ux(gen), y = uy(gen);
    recs.push_back({x, y, smooth(x, y)});
  }
  std::vector<std::vector<float>> others = recs;
  others.erase(others.begin() + 137);
  test::write_points("others.bin", others);
  Call reference;
  reference.in = "others.bin";
  ASSERT_EQ(reference.run(), 0);
  const auto want = test::read_bytes("out.grd");
  for (float huge : {3.0e38f, 1.0e38f, -1.0e38f, 1.0e20f}) {
    SCOPED_TRACE(huge);
    recs[137][2] = huge;
    test::write_points("pts.bin", recs);
    Call c;
    ASSERT_EQ(c.run_exported(), 0);
    long bad = 0;
    for (float v : read_output().values) bad += !std::isfinite(v) || v <= -1.0e30f;
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(c.run(), 0);  // the core with the relaxation counter at 0, as the reference
    EXPECT_TRUE(test::read_bytes("out.grd") == want) << "the grid differs from the one without the value";
  }
}

// Millions of points at one place with one value: the weighted sums of their node and of the
// regional surface were float32, where adding one more weight rounds the same way again and again,
// so the mean drifted (nodes between 4.6 and 6.7 for 10^7 points). Summed in double, every node
// keeps the value to 1e-6 relative.
TEST_F(Minc, MillionsOfIdenticalPointsKeepTheirValue) {
  const std::size_t n = 1000000;
  std::vector<float> records(3 * n);
  for (std::size_t k = 0; k < n; ++k) {
    records[3 * k] = 10.0f;
    records[3 * k + 1] = 10.0f;
    records[3 * k + 2] = 5.0f;
  }
  test::write_bytes("pts.bin", records.data(), records.size() * 4);
  Call c;
  c.nx = 21;
  c.ny = 21;
  ASSERT_EQ(c.run(), 0);
  const io::Grid g = read_output();
  float lo = 1e30f, hi = -1e30f;
  for (float v : g.values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_NEAR(lo, 5.0f, 5.0e-6f);
  EXPECT_NEAR(hi, 5.0f, 5.0e-6f);
}

// The mask size NY + 2·H is logged before the plan refuses the grid; with NY = INT32_MAX it
// overflowed int32 and was logged negative.
TEST_F(Minc, MaskSizeOfAnAbsurdGridIsLoggedWhole) {
  test::write_points("pts.bin", {{5, 5, 1}});
  Call c;
  c.ny = 2147483647;
  c.radius = 3;
  EXPECT_EQ(c.run_exported(), -2);
  const auto bytes = test::read_bytes("minc.log");
  const std::string log(bytes.begin(), bytes.end());
  EXPECT_NE(log.find(" total rows      2147483648.\r\n"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists("out.grd"));
}

TEST_F(Minc, ShortInputNameStopsAfterThePlan) {
  test::write_points("p", {{5, 5, 1}});
  Call c;
  c.in = "p";
  c.in_nul = false;
  ASSERT_EQ(c.run_exported(), -1000);
  const auto bytes = test::read_bytes("minc.log");
  // 11 argument lines (one of 31 bytes), the half window and the four plan lines, nothing else.
  EXPECT_EQ(bytes.size(), 16u * 30u + 1u);
  // With a NUL the one-character name is used.
  c.in_nul = true;
  EXPECT_EQ(c.run_exported(), 0);
}

TEST_F(Minc, NamesAndRange) {
  write_scattered("points.dat", 300, 0.0f, 29.0f, 0.0f, 19.0f, plane);
  Call c;
  c.in = "points.dat";
  c.in_nul = false;  // seven or more characters, blanks after: used up to the last non-blank
  c.out = "";
  c.out_nul = false;
  ASSERT_EQ(c.run_exported(), 0);
  const io::Grid g = read_output("outfile.grd");
  float lo = 1e30f, hi = -1e30f;
  for (float v : g.values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_EQ(c.zmin, lo);
  EXPECT_EQ(c.zmax, hi);
  EXPECT_EQ(g.header.zmin, lo);
  EXPECT_EQ(g.header.zmax, hi);
}

TEST_F(Minc, LogTransformWithNullZero) {
  // ZTRANS 2 grids ln z and GEOOUT undoes it. ln z crosses 0 (z = 1) along a line through node
  // (11, 11), where a datum of exactly 1 sits: with ZNULL = 0 the empty marker must not be 0.
  auto logplane = [](float x, float y) { return 0.02f * (x - 10.0f) - 0.035f * (y - 10.0f); };
  std::vector<std::vector<float>> recs = {{10.0f, 10.0f, 1.0f}};
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> ux(0, 29), uy(0, 19);
  for (int k = 0; k < 400; ++k) {
    const float x = ux(gen), y = uy(gen);
    recs.push_back({x, y, std::exp(logplane(x, y))});
  }
  test::write_points("pts.bin", recs);
  Call c;
  c.ztrans = 2;
  c.znull = 0.0f;
  ASSERT_EQ(c.run(), 0);
  const io::Grid g = read_output();
  // Not null; the weighted mean of the data within half a node of it.
  EXPECT_NEAR(g.at(11, 11), 1.0f, 0.01f);
  for (int j = 1; j <= 20; ++j)
    for (int i = 1; i <= 30; ++i)
      // Relative 0.1: the log-domain plane carries the edge convergence error of PlaneIsReproduced.
      EXPECT_NEAR(g.at(i, j) / std::exp(logplane(i - 1.0f, j - 1.0f)), 1.0f, 0.1f) << i << "," << j;
}

TEST_F(Minc, RadiusBlanksFarNodes) {
  // Data in the left half only: with a radius of 3 nodes the right part is blanked, the left kept.
  write_scattered("pts.bin", 2000, 0.0f, 19.0f, 0.0f, 39.0f, plane);
  Call c;
  c.nx = 50;
  c.ny = 40;
  c.radius = 3.0f;
  ASSERT_EQ(c.run(), 0);
  const io::Grid g = read_output();
  for (int j = 1; j <= 40; ++j) {
    SCOPED_TRACE(j);
    for (int i = 1; i <= 18; ++i) EXPECT_GT(g.at(i, j), -1.0e30f) << i;
    for (int i = 26; i <= 50; ++i) EXPECT_EQ(g.at(i, j), kNull) << i;
  }
  // Data at every node: nothing blanked.
  std::vector<std::vector<float>> every;
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < 50; ++i) every.push_back({i + 0.2f, j - 0.1f, plane(i + 0.2f, j - 0.1f)});
  test::write_points("pts.bin", every);
  ASSERT_EQ(c.run(), 0);
  EXPECT_EQ(misfit(read_output(), plane).nulls, 0);
  // A single datum far from all others is removed: the whole grid is null.
  test::write_points("pts.bin", {{25, 20, 1}});
  ASSERT_EQ(c.run(), 0);
  EXPECT_EQ(misfit(read_output(), plane).nulls, 50 * 40);
}

// Arbitrary bytes as a point file (NaN, infinities, huge and tiny values, a partial last record):
// a defined status, never a crash, no scratch file left, and a grid only on success.
TEST_F(Minc, ArbitraryBytesAsPoints) {
  std::mt19937 gen(99);
  int written = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<unsigned char> bytes(12 * (1 + trial * 37) + trial % 5);
    for (auto& b : bytes) b = static_cast<unsigned char>(gen());
    // Half of the records also get plausible coordinates, so that some points land in the grid.
    for (std::size_t r = 0; trial % 2 == 0 && r + 12 <= bytes.size(); r += 24) {
      const float xy[2] = {static_cast<float>(gen() % 40), static_cast<float>(gen() % 30)};
      std::memcpy(&bytes[r], xy, 8);
    }
    test::write_bytes("pts.bin", bytes.data(), bytes.size());
    std::filesystem::remove("out.grd");
    Call c;
    c.nx = 40;
    c.ny = 30;
    c.angle = trial % 3 == 0 ? 25.0f : 0.0f;
    c.radius = trial % 4 == 1 ? 4.0f : 0.0f;
    c.ztrans = trial % 5 == 2 ? 3 : 0;
    const int32_t status = c.run();
    EXPECT_TRUE(status == 0 || status == -1000 || status == -1001 || status == -1002 || status == -2) << status;
    EXPECT_EQ(std::filesystem::exists("out.grd"), status == 0);
    EXPECT_TRUE(wd.scratch_files().empty());
    written += status == 0;
  }
  EXPECT_GT(written, 0);  // the plausible coordinates do give grids
}

}  // namespace
}  // namespace devarev::minc
