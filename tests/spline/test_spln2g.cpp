// SPLN2G through the exported entry point, and the point reader of the job.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "DEVarev32.h"
#include "spline/spline_internal.h"
#include "support/test_support.h"

namespace sp = devarev::spline;
namespace t = devarev::test;

namespace {

using Spln2gFn = decltype(&SPLN2G);

Spln2gFn entry() {
  static void* handle = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW);
  if (!handle) return nullptr;
  return reinterpret_cast<Spln2gFn>(dlsym(handle, "SPLN2G"));
}

// The caller's variables of one call.
struct Call {
  std::string out = t::padded("out.grd", 64, false);
  std::string in = t::padded("pts.dat", 64, true);
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  int32_t nx = 12, ny = 10;
  float dist = 0;
  int32_t zch = 1;
  float znull = -9999;
  int32_t nch = 1, ztrans = 0, iord = 1;
  float dxo = 0, dyo = 0, sigma = 0;
  int32_t niter = 0;
  float omega = 0, weight = 0;
  int32_t ier = 12345;

  int32_t run() {
    Spln2gFn f = entry();
    EXPECT_NE(f, nullptr);
    if (!f) return ier;
    f(out.data(), static_cast<int32_t>(out.size()), &x0, &y0, &dx, &dy, &nx, &ny, &dist, in.data(),
      static_cast<int32_t>(in.size()), &zch, &znull, &nch, &ztrans, &iord, nullptr, nullptr, nullptr, &dxo, &dyo,
      &sigma, &niter, &omega, &weight, &ier);
    return ier;
  }
};

// Smooth test surface in x, y units.
double surface(double x, double y) { return 10 + 0.3 * x - 0.2 * y + std::sin(x / 2.5) * std::cos(y / 3.0); }

// Scattered samples of the surface over [0, xmax] × [0, ymax] on a jittered pattern.
std::vector<std::vector<float>> samples(float xmax, float ymax, float step) {
  std::vector<std::vector<float>> r;
  int k = 0;
  for (float y = 0.13f; y <= ymax; y += step)
    for (float x = 0.07f; x <= xmax; x += step, ++k) {
      const float jx = x + 0.31f * step * std::sin(1.7f * k), jy = y + 0.29f * step * std::cos(2.3f * k);
      if (jx < 0 || jx > xmax || jy < 0 || jy > ymax) continue;
      r.push_back({jx, jy, static_cast<float>(surface(jx, jy))});
    }
  return r;
}

struct GridFile {
  std::vector<unsigned char> bytes;
  int nx() const { return t::load<int32_t>(bytes, 8); }
  int ny() const { return t::load<int32_t>(bytes, 12); }
  float at(int i, int j) const { return t::load<float>(bytes, 512 + 4 * static_cast<std::size_t>((j - 1) * nx() + (i - 1))); }
};

}  // namespace

TEST(Spln2g, DefaultsAreWrittenBackAndTheLatticeIsGridded) {
  t::ScopedWorkDir wd;
  t::write_points("pts.dat", samples(11, 9, 0.5f));
  Call c;
  c.sigma = -1;
  c.weight = -3;
  ASSERT_EQ(c.run(), 0);
  EXPECT_EQ(c.dxo, 1.0f);
  EXPECT_EQ(c.dyo, 1.0f);
  EXPECT_EQ(c.sigma, 0.1f);
  EXPECT_EQ(c.niter, 25);
  EXPECT_EQ(c.omega, 1.5f);
  EXPECT_EQ(c.weight, 1.0f);
  GridFile g{t::read_bytes("out.grd")};
  ASSERT_EQ(g.bytes.size(), 512u + 4 * 12 * 10);
  EXPECT_EQ(g.nx(), 12);
  EXPECT_EQ(g.ny(), 10);
  EXPECT_EQ(t::load<int32_t>(g.bytes, 16), 1);
  double worst = 0;
  for (int j = 1; j <= 10; ++j)
    for (int i = 1; i <= 12; ++i) worst = std::max(worst, std::fabs(g.at(i, j) - surface(i - 1, j - 1)));
  // σ = 0.1 sets the rms misfit aimed at; the surface bends by up to 0.16 per node², so a node,
  // the corners included, may differ from it by up to 3σ.
  EXPECT_LT(worst, 0.3);
  EXPECT_TRUE(wd.scratch_files().empty());
}

TEST(Spln2g, HalfSpacingOutput) {
  t::ScopedWorkDir wd;
  Call c;
  c.x0 = 100;
  c.y0 = 200;
  c.dx = 2;
  c.dy = 4;
  c.dxo = 1;
  c.dyo = 2;
  // Points are in x, y units: shift them onto this lattice.
  auto pts = samples(22, 36, 1.0f);
  for (auto& p : pts) {
    p[0] += 100;
    p[1] += 200;
  }
  t::write_points("pts.dat", pts);
  ASSERT_EQ(c.run(), 0);
  GridFile g{t::read_bytes("out.grd")};
  EXPECT_EQ(g.nx(), 2 * 12 - 1);
  EXPECT_EQ(g.ny(), 2 * 10 - 1);
  ASSERT_EQ(g.bytes.size(), 512u + 4 * 23 * 19);
  EXPECT_EQ(t::load<double>(g.bytes, 20), 1.0);
  EXPECT_EQ(t::load<double>(g.bytes, 28), 2.0);
  EXPECT_EQ(t::load<double>(g.bytes, 36), 100.0);
  // Same job on the lattice itself: the half-spacing grid holds the lattice values on its odd nodes.
  Call base = c;
  base.out = t::padded("base.grd", 64, true);
  base.dxo = 0;
  base.dyo = 0;
  base.sigma = c.sigma;
  ASSERT_EQ(base.run(), 0);
  GridFile b{t::read_bytes("base.grd")};
  for (int j = 1; j <= 10; ++j)
    for (int i = 1; i <= 12; ++i) EXPECT_FLOAT_EQ(g.at(2 * i - 1, 2 * j - 1), b.at(i, j));
}

TEST(Spln2g, OutputSpacingIsAWholeFractionOfTheLattice) {
  struct Case {
    float dxo, expected;
  };
  // ANINT(DX/DXO) nodes per cell: 2/0.8 = 2.5 -> 3, 2/1.4 -> 1, larger than DX -> DX.
  const Case cases[] = {{0.8f, 2.0f / 3.0f}, {1.4f, 2.0f}, {3.0f, 2.0f}, {-1.0f, 2.0f}, {0.5f, 0.5f}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.dxo);
    sp::SplineOptions o;
    o.dxo = k.dxo;
    o.dyo = k.dxo;
    sp::apply_defaults(o, 2.0f, 2.0f);
    EXPECT_FLOAT_EQ(o.dxo, k.expected);
  }
  t::ScopedWorkDir wd;
  t::write_points("pts.dat", samples(22, 18, 1.0f));
  Call c;
  c.dx = c.dy = 2;
  c.dxo = 0.8f;
  c.dyo = 2;
  ASSERT_EQ(c.run(), 0);
  EXPECT_FLOAT_EQ(c.dxo, 2.0f / 3.0f);
  GridFile g{t::read_bytes("out.grd")};
  EXPECT_EQ(g.nx(), 11 * 3 + 1);
  EXPECT_EQ(g.ny(), 10);
  for (int j = 1; j <= g.ny(); ++j)
    for (int i = 1; i <= g.nx(); ++i) ASSERT_NE(g.at(i, j), devarev::kNull);  // every node reached
}

TEST(Spln2g, CoverageMaskBlanksAwayFromTheData) {
  t::ScopedWorkDir wd;
  // Data only in the lower-left part of a 30 × 30 lattice.
  auto pts = samples(12, 12, 0.7f);
  t::write_points("pts.dat", pts);
  Call c;
  c.nx = c.ny = 30;
  c.dist = 3;
  ASSERT_EQ(c.run(), 0);
  GridFile g{t::read_bytes("out.grd")};
  EXPECT_NE(g.at(6, 6), devarev::kNull);
  EXPECT_EQ(g.at(25, 25), devarev::kNull);
  EXPECT_EQ(g.at(30, 1), devarev::kNull);
  // A distance far larger than the grid covers the whole data area and still ends normally.
  c.dist = 1e30f;
  ASSERT_EQ(c.run(), 0);
  EXPECT_TRUE(wd.scratch_files().empty());
}

TEST(Spln2g, LogTransformAndRowOrder) {
  t::ScopedWorkDir wd;
  auto pts = samples(11, 9, 0.5f);
  for (auto& p : pts) p[2] = std::exp(p[2] / 10.0f);  // values e^(s/10) > 0
  t::write_points("pts.dat", pts);
  Call c;
  c.ztrans = 2;
  c.iord = 0;
  c.sigma = 0.001f;
  ASSERT_EQ(c.run(), 0);
  GridFile g{t::read_bytes("out.grd")};
  EXPECT_EQ(t::load<int32_t>(g.bytes, 16), -2);
  // Row order -2: the last row (j = 10) is stored first. Values come back through exp.
  const float first_stored = t::load<float>(g.bytes, 512 + 4 * 5);
  // Fitted to σ = 0.001 in log units: 2σ in log units at a value of ~2.4 is ~0.005.
  EXPECT_NEAR(first_stored, std::exp(surface(5, 9) / 10), 0.005);
}

TEST(Spln2g, Statuses) {
  struct Case {
    const char* name;
    void (*change)(Call&);
    int32_t status;
  };
  const Case cases[] = {
      {"NX below 2", [](Call& c) { c.nx = 1; }, -996},
      {"NY below 2", [](Call& c) { c.ny = 0; }, -996},
      {"DX zero", [](Call& c) { c.dx = 0; }, -996},
      {"DY negative", [](Call& c) { c.dy = -1; }, -996},
      {"DX NaN", [](Call& c) { c.dx = std::numeric_limits<float>::quiet_NaN(); }, -996},
      {"ZCH zero", [](Call& c) { c.zch = 0; }, -996},
      {"ZCH above NCH", [](Call& c) { c.zch = 2; }, -996},
      {"NCH above 256", [](Call& c) { c.nch = 257; c.zch = 1; }, -996},
      {"missing file", [](Call& c) { c.in = t::padded("nothere.dat", 64, false); }, -1010},
      {"two points", [](Call& c) { c.in = t::padded("two.dat", 64, false); }, -1010},
      {"all null", [](Call& c) { c.znull = 5; c.in = t::padded("five.dat", 64, false); }, -1010},
      {"huge lattice", [](Call& c) { c.nx = c.ny = 1 << 30; }, -1001},
      // 8.6·10^9 nodes: the int16 array would fit, the coupling array (36 bytes a node) would not;
      // refused before anything is allocated.
      {"long lattice", [](Call& c) { c.nx = 2147483647; c.ny = 2; }, -1002},
      {"output is a directory", [](Call& c) { c.out = t::padded("adir", 64, false); }, -998},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    t::ScopedWorkDir wd;
    t::write_points("pts.dat", samples(11, 9, 0.5f));
    t::write_points("two.dat", {{1, 1, 1}, {5, 5, 2}});
    t::write_points("five.dat", {{1, 1, 5}, {5, 5, 5}, {7, 2, 5}, {3, 8, 5}});
    std::filesystem::create_directory("adir");
    Call c;
    k.change(c);
    EXPECT_EQ(c.run(), k.status);
    EXPECT_TRUE(wd.scratch_files().empty());
    if (k.status != -998) {
      EXPECT_FALSE(std::filesystem::exists("out.grd"));
    }
  }
}

TEST(Spln2g, BlockedScratchStoreIsReported) {
  // A directory in the way of the point store or of the segment store of the mask.
  for (const char* name : {sp::kPointStoreName, sp::kSegmentStoreName}) {
    SCOPED_TRACE(name);
    t::ScopedWorkDir wd;
    t::write_points("pts.dat", samples(11, 9, 0.5f));
    std::filesystem::create_directory(name);
    Call c;
    c.dist = 3;
    EXPECT_EQ(c.run(), -998);
    EXPECT_FALSE(std::filesystem::exists("out.grd"));
    EXPECT_EQ(wd.scratch_files(), std::vector<std::string>{name});  // only the directory remains
  }
}

TEST(SplineData, KeepsPointsByTheReadingRules) {
  t::ScopedWorkDir wd;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Lattice 0..5 × 0..4 (NX = 6, NY = 5, DX = DY = 1); channel 2 of 2, null 0.
  t::write_points("pts.dat", {
                                 {0.0f, 0.0f, 7, 1.0f},        // kept: corner on the border
                                 {5.0f, 4.0f, 7, 2.0f},        // kept: opposite border corner
                                 {5.001f, 2.0f, 7, 3.0f},      // dropped: a hair outside in x
                                 {2.0f, -0.001f, 7, 3.0f},     // dropped: a hair outside in y
                                 {1.0f, 1.0f, 7, 1e-6f},       // dropped: within 1e-6 of the null
                                 {1.0f, 1.0f, 7, 2e-6f},       // kept: 2e-6 from the null
                                 {3.0f, 3.0f, 7, nan},         // dropped: NaN value
                                 {nan, 3.0f, 7, 4.0f},         // dropped: NaN position
                                 {4.0f, 1.0f, 7, 3.0e38f},     // dropped: beyond the data range
                                 {4.0f, 1.0f, 7, -1.0e20f},    // dropped: beyond the data range
                                 {3.2f, 2.9f, 7, 5.0f},        // kept: first at node (4, 4)
                                 {2.6f, 3.4f, 7, 6.0f},        // kept: second at node (4, 4)
                                 {3.4f, 3.4f, 7, 7.0f},        // dropped: third at node (4, 4)
                                 {2.51f, 2.51f, 7, 8.0f},      // dropped: fourth at node (4, 4)
                                 {2.49f, 2.5f, 7, 9.0f},       // kept: node (3, 4)
                             });
  sp::Workspace ws;
  ASSERT_EQ(sp::allocate_workspace(ws, 6, 5), 0);
  sp::PointStore store;
  sp::DataRequest rq;
  rq.input = "pts.dat";
  rq.nx = 6;
  rq.ny = 5;
  rq.nch = 2;
  rq.zch = 2;
  rq.znull = 0;
  const sp::DataSummary s = sp::SPDATA(rq, store, ws);
  std::vector<float> kept;
  store.for_each([&](const sp::StoredPoint& p) { kept.push_back(p.v); });
  EXPECT_EQ(kept, (std::vector<float>{1.0f, 2.0f, 2e-6f, 5.0f, 6.0f, 9.0f}));
  EXPECT_EQ(s.stored, 6);
  EXPECT_EQ(s.zmin, 2e-6f);
  EXPECT_EQ(s.zmax, 9.0f);
  EXPECT_EQ(s.sums.n, 6);
  // Σgx over the kept points in lattice units (0 at the first node).
  EXPECT_NEAR(s.sums.sx, 0 + 5 + 1 + 3.2 + 2.6 + 2.49, 1e-5);
}

// One value beyond the data range among 300 points (3e38 or 1e38 made every node NaN with status
// 0): it is skipped like a NaN, and the grid is the one of the other 299 points, byte for byte.
TEST(Spln2g, ValueBeyondTheDataRangeIsSkipped) {
  t::ScopedWorkDir wd;
  auto recs = samples(11, 9, 0.55f);
  ASSERT_GE(recs.size(), 300u);
  recs.resize(300);
  // The first record, so that it is among the points kept at its node.
  auto others = recs;
  others.erase(others.begin());
  t::write_points("pts.dat", others);
  Call reference;
  ASSERT_EQ(reference.run(), 0);
  const auto want = t::read_bytes("out.grd");
  for (float huge : {3.0e38f, 1.0e38f, -1.0e38f, 1.0e20f}) {
    SCOPED_TRACE(huge);
    recs[0][2] = huge;
    t::write_points("pts.dat", recs);
    Call c;
    ASSERT_EQ(c.run(), 0);
    const GridFile g{t::read_bytes("out.grd")};
    long bad = 0;
    for (int j = 1; j <= g.ny(); ++j)
      for (int i = 1; i <= g.nx(); ++i) bad += !std::isfinite(g.at(i, j)) || g.at(i, j) <= -1.0e30f;
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(g.bytes == want) << "the grid differs from the one without the value";
  }
}

TEST(Spln2g, DegenerateDataStillGrid) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> points;
    float expected;  // every node, when the data are constant; NaN: only finiteness is checked
  };
  const float any = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::vector<float>> profile, constant;
  for (int k = 0; k < 12; ++k) profile.push_back({0.9f * k, 4.0f, 0.5f * k});  // one profile: singular plane
  for (int k = 0; k < 30; ++k) constant.push_back({0.37f * k, 0.29f * k + 0.1f * (k % 5), 7.25f});
  const Case cases[] = {{"one profile", profile, any}, {"constant values", constant, 7.25f}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    t::ScopedWorkDir wd;
    t::write_points("pts.dat", k.points);
    Call c;
    ASSERT_EQ(c.run(), 0);
    GridFile g{t::read_bytes("out.grd")};
    for (int j = 1; j <= g.ny(); ++j)
      for (int i = 1; i <= g.nx(); ++i) {
        ASSERT_TRUE(std::isfinite(g.at(i, j))) << i << "," << j;
        // Constant data: the plane start is the constant and the clamp (a tenth of a zero range)
        // allows no update; only the float rounding of the plane solve remains.
        if (!std::isnan(k.expected)) {
          ASSERT_NEAR(g.at(i, j), k.expected, 1e-5f) << i << "," << j;
        }
      }
  }
}

TEST(Spln2g, OutputTooLargeForTheOutputGrid) {
  t::ScopedWorkDir wd;
  t::write_points("pts.dat", samples(11, 9, 0.5f));
  Call c;
  c.dxo = 1e-12f;  // 10^12 output nodes per cell
  EXPECT_EQ(c.run(), -1002);
  EXPECT_TRUE(wd.scratch_files().empty());
  EXPECT_FALSE(std::filesystem::exists("out.grd"));
}

TEST(Spln2g, FileNames) {
  t::ScopedWorkDir wd;
  t::write_points("pts.dat", samples(11, 9, 0.5f));
  Call c;
  c.out = std::string(40, ' ');                // blank output name
  c.in = t::padded("pts.dat", 40, false);      // no NUL: the name ends at its last non-blank
  ASSERT_EQ(c.run(), 0);
  EXPECT_TRUE(std::filesystem::exists("outfile.grd"));
  c.out = t::padded("named.grd", 40, true);    // up to the NUL
  ASSERT_EQ(c.run(), 0);
  EXPECT_TRUE(std::filesystem::exists("named.grd"));
}

TEST(Spln2g, SmallestLattice) {
  // 2 × 2 nodes, a plane sampled at the corners and the centre. The start averages the centre value
  // into node (2, 2); the plane has no energy and no misfit, so the sweeps lead back to it. A tiny σ
  // keeps the smoothing weight at its floor (with a large one, the plane directions, which carry no
  // energy, are left to the data term alone and converge very slowly).
  t::ScopedWorkDir wd;
  t::write_points("pts.dat", {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}, {0.5f, 0.5f, 2.5f}});
  Call c;
  c.nx = c.ny = 2;
  c.niter = 500;
  c.sigma = 1e-6f;
  c.dist = 1;  // RX = RY = 1: the mask stages run on the smallest lattice too; four data nodes stay
  ASSERT_EQ(c.run(), 0);
  GridFile g{t::read_bytes("out.grd")};
  ASSERT_EQ(g.nx(), 2);
  ASSERT_EQ(g.ny(), 2);
  const float expected[2][2] = {{1, 2}, {3, 4}};
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) {
      EXPECT_NEAR(g.at(i, j), expected[j - 1][i - 1], 1e-4);  // float32 plane through values ~3
    }
}

namespace {

// Points of a wide lattice for the threaded parts: a smooth surface with a little noise from a fixed
// linear congruential sequence, and a hole without data so that the mask blanks part of the grid.
std::vector<std::vector<float>> wide_samples(float xmax, float ymax, int count) {
  std::uint32_t state = 20261225u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  std::vector<std::vector<float>> r;
  for (int k = 0; k < count; ++k) {
    const float x = xmax * next(), y = ymax * next(), noise = next() - 0.5f;
    if ((x - 300) * (x - 300) + (y - 70) * (y - 70) < 900) continue;
    r.push_back({x, y, static_cast<float>(surface(x / 20, y / 20)) + 0.05f * noise});
  }
  return r;
}

// FNV-1a, 64 bits.
std::uint64_t fnv1a(const std::vector<unsigned char>& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

TEST(Spln2g, SameBytesOnEveryThreadCount) {
  // 560 × 150 nodes: the finest level is wide enough for the sweep's wavefront of row groups and tall
  // enough for several bands of the assembly, blocks of the misfit and of the mask's searches. The
  // grid must not depend on the thread count, and it must be the one of the row-by-row sweep and the
  // point-by-point assembly (the hash below was taken from those before they ran on threads).
  t::ScopedWorkDir wd;
  t::write_points("pts.dat", wide_samples(559, 149, 12000));
  std::vector<std::uint64_t> hashes;
  for (const std::int32_t threads : {1, 2, 3, 5}) {
    SCOPED_TRACE(threads);
    sp::SplineJob job;
    job.output = "out.grd";
    job.input = "pts.dat";
    job.nx = 560;
    job.ny = 150;
    job.coverage = 6;
    job.znull = -9999;
    job.threads = threads;
    sp::SplineOptions options;
    sp::JobReport report;
    ASSERT_EQ(sp::SPLN2G(job, options, &report), 0);
    ASSERT_FALSE(report.levels.empty());
    EXPECT_EQ(report.levels.back().sweeps, 25);
    const auto bytes = t::read_bytes("out.grd");
    GridFile g{bytes};
    ASSERT_EQ(g.nx(), 560);
    EXPECT_EQ(g.at(301, 71), -1.0e32f);  // inside the hole
    EXPECT_NEAR(g.at(101, 31), surface(5, 1.5), 0.05);
    hashes.push_back(fnv1a(bytes));
  }
  for (std::size_t k = 1; k < hashes.size(); ++k) EXPECT_EQ(hashes[k], hashes[0]);
  EXPECT_EQ(hashes[0], 1603230082583394037ull);
}
