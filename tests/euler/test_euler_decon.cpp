// EULER_DECON through the exported entry point: source recovery, table layout, statuses and limits.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DEVarev32.h"
#include "euler_fields.h"
#include "support/test_support.h"

namespace {

using devarev::test::FieldSample;
using EulerDeconFn = decltype(&EULER_DECON);

EulerDeconFn entry() {
  static void* lib = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  static auto fn = lib ? reinterpret_cast<EulerDeconFn>(dlsym(lib, "EULER_DECON")) : nullptr;
  return fn;
}

// Five layers sampled from an analytic field on NX × NY nodes at spacing d from the origin.
struct Layers {
  int nx, ny;
  float d;
  std::vector<float> values;
  float& at(int k, int i, int j) { return values[((k - 1) * ny + (j - 1)) * nx + (i - 1)]; }
};

Layers sample(int nx, int ny, float d, float height,
              const std::function<FieldSample(double, double)>& field) {
  Layers g{nx, ny, d, std::vector<float>(5 * nx * ny)};
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const FieldSample s = field((i - 1) * d, (j - 1) * d);
      g.at(1, i, j) = static_cast<float>(s.tx);
      g.at(2, i, j) = static_cast<float>(s.ty);
      g.at(3, i, j) = static_cast<float>(s.tz);
      g.at(4, i, j) = static_cast<float>(s.t);
      g.at(5, i, j) = height;
    }
  return g;
}

struct Call {
  int nhalf = 3, nstep = 1;
  float si = 2, zhi = 0, zlo = 0, bkmag = 0, thr = 10, sh = 0;
  std::string name = "euler.txt";
};

struct Outcome {
  int ier = 12345, nsol = -1;
  std::vector<std::string> lines;
  std::vector<devarev::test::TableLine> solutions;
};

Outcome run(Layers& g, const Call& c, bool with_grid = true) {
  auto fn = entry();
  Outcome o;
  if (!fn) {
    ADD_FAILURE() << "EULER_DECON not exported";
    return o;
  }
  const std::string buffer = devarev::test::padded(c.name, 64, true);
  const float x0 = 0, y0 = 0;
  const int unused = 0;
  fn(buffer.data(), static_cast<int32_t>(buffer.size()), &o.nsol, &c.nhalf, &c.nstep, &x0, &unused, &y0, &unused,
     &g.d, &g.d, &g.nx, &g.ny, with_grid ? g.values.data() : nullptr, &c.si, &c.zhi, &c.zlo, &c.bkmag, &c.thr,
     &c.sh, &o.ier);
  o.lines = devarev::test::crlf_lines(devarev::test::read_bytes(c.name));
  if (o.lines.size() >= 5) o.solutions = devarev::test::solution_lines(o.lines);
  return o;
}

struct SourceCase {
  const char* name;
  float si;
  std::function<FieldSample(double, double, double, double, double)> field;
};

TEST(EulerDecon, RecoversSphereAndDipoleFromAnalyticDerivatives) {
  const SourceCase cases[] = {
      {"sphere, SI 2", 2.0f, [](double x, double y, double x0, double y0, double h) { return devarev::test::sphere_field(x, y, x0, y0, h, 1.0e6); }},
      {"dipole, SI 3", 3.0f, [](double x, double y, double x0, double y0, double h) { return devarev::test::dipole_field(x, y, x0, y0, h, 1.0e8); }},
  };
  const double x0 = 203.0, y0 = 187.0, depth = 40.0;
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.name);
    devarev::test::ScopedWorkDir wd;
    Layers g = sample(41, 41, 10.0f, 0.0f, [&](double x, double y) { return sc.field(x, y, x0, y0, depth); });
    Call c;
    c.si = sc.si;
    const Outcome o = run(g, c);
    ASSERT_EQ(o.ier, 0);
    // Exact derivatives: every window of the 35 × 35 centres fits (residual at float rounding).
    EXPECT_EQ(o.nsol, 35 * 35);
    ASSERT_EQ(o.solutions.size(), static_cast<std::size_t>(o.nsol));
    for (const auto& s : o.solutions) {
      // Float32 layers limit the solution to about 1e-5 of the window extent; 0.5 % of the depth
      // (0.2 m) is far tighter than a wrong structural index or sign would give (metres to tens of metres).
      EXPECT_NEAR(s.x, x0, 0.2);
      EXPECT_NEAR(s.y, y0, 0.2);
      EXPECT_NEAR(s.z, -depth, 0.2);
      EXPECT_LT(s.fit, c.thr);
    }
  }
}

TEST(EulerDecon, HeightLayerShiftsDepthAndNullsDropNodesOrWindows) {
  devarev::test::ScopedWorkDir wd;
  const double x0 = 95.0, y0 = 105.0, depth = 30.0;
  auto field = [&](double x, double y) { return devarev::test::sphere_field(x, y, x0, y0, depth, 1.0e6); };
  Layers g = sample(21, 21, 10.0f, 25.0f, field);
  Call c;
  const Outcome base = run(g, c);
  ASSERT_EQ(base.ier, 0);
  ASSERT_EQ(base.nsol, 15 * 15);
  for (const auto& s : base.solutions) EXPECT_NEAR(s.z, 25.0 - depth, 0.2);  // Z = SH − z0 + centre height

  // A null field value at a node removes only that node from its windows.
  Layers holed = g;
  holed.at(4, 11, 11) = -1.0e32f;
  EXPECT_EQ(run(holed, c).nsol, 15 * 15);
  // An unusable height at a centre skips that one window.
  Layers no_height = g;
  no_height.at(5, 11, 11) = -1.0e32f;
  EXPECT_EQ(run(no_height, c).nsol, 15 * 15 - 1);
}

TEST(EulerDecon, TableLayout) {
  devarev::test::ScopedWorkDir wd;
  Layers g = sample(21, 21, 10.0f, 0.0f, [](double x, double y) { return devarev::test::sphere_field(x, y, 100, 100, 30, 1e6); });
  Call c;
  c.nhalf = 5;
  c.si = 2;
  c.thr = 10;
  c.bkmag = -3.5f;
  c.sh = 1.25f;
  const Outcome o = run(g, c);
  ASSERT_EQ(o.ier, 0);
  ASSERT_GE(o.lines.size(), 6u);
  EXPECT_EQ(o.lines[0], "$$DATA$$      4   -1    1  99999\r\n");
  const std::string params = std::string("Euler solutions structural index used : ") + "2.0" + ", filter width : " +
                             "5     " + ", threshold : " + "  10.0" + ", window step : " + "1     " +
                             ", back mag : " + "     -3.50" + ", sensor height : " + "  1.25" + "\r\n";
  EXPECT_EQ(o.lines[1], params);
  EXPECT_EQ(o.lines[1].size(), 157u);
  EXPECT_EQ(o.lines[2], "XGRDYGRD   Z%FIT\r\n");
  EXPECT_EQ(o.lines[3], "   2   2   1   1\r\n");
  EXPECT_EQ(o.lines[4], "(f9.1,f10.1,f10.2,1x,f4.1)\r\n");
  for (std::size_t i = 5; i < o.lines.size(); ++i) EXPECT_EQ(o.lines[i].size(), 49u);
  EXPECT_EQ(o.lines.size(), 5u + static_cast<std::size_t>(o.nsol));
}

TEST(EulerDecon, ParameterStatusesLeaveOnlyTheHeader) {
  struct Case {
    const char* what;
    int nhalf, nstep;
    float thr, si;
    bool grid;
    int status;
  };
  const Case cases[] = {
      {"threshold 0.5", 3, 1, 0.5f, 2, true, -1004},  {"threshold 201", 3, 1, 201, 2, true, -1004},
      {"step 0", 3, 0, 10, 2, true, -1003},           {"half width 0", 0, 1, 10, 2, true, -1003},
      {"half width 11 (over 500 equations)", 11, 1, 10, 2, true, -1003},
      {"SI 6", 3, 1, 10, 6, true, -1005},             {"SI negative", 3, 1, 10, -0.5f, true, -1005},
      {"NaN threshold keeps no solution", 3, 1, NAN, 2, true, 0},
      {"no grid", 3, 1, 10, 2, false, -996},
  };
  // Sizes whose layer count does not fit are refused before any node is read.
  {
    devarev::test::ScopedWorkDir wd;
    Layers g = sample(25, 25, 10, 0, [](double x, double y) { return devarev::test::sphere_field(x, y, 120, 120, 30, 1e6); });
    g.nx = g.ny = 2147483647;
    Call c;
    const Outcome o = run(g, c);
    EXPECT_EQ(o.ier, -996);
    EXPECT_EQ(o.nsol, 0);
  }
  // No columns and INT32_MAX rows: the row loop used to walk a billion rows without a window (11 s
  // under the sanitizers). Nothing is there to solve; the bound is loose because it only has to tell
  // microseconds from seconds.
  {
    devarev::test::ScopedWorkDir wd;
    Layers g{0, 2147483647, 1, {}};
    Call c;
    c.nhalf = 2;
    c.nstep = 2;
    const auto started = std::chrono::steady_clock::now();
    const Outcome o = run(g, c, false);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.0);
    EXPECT_EQ(o.ier, 0);
    EXPECT_EQ(o.nsol, 0);
    EXPECT_EQ(o.lines.size(), 5u);
  }
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    devarev::test::ScopedWorkDir wd;
    Layers g = sample(25, 25, 10, 0, [](double x, double y) { return devarev::test::sphere_field(x, y, 120, 120, 30, 1e6); });
    Call c;
    c.nhalf = k.nhalf;
    c.nstep = k.nstep;
    c.thr = k.thr;
    c.si = k.si;
    const Outcome o = run(g, c, k.grid);
    EXPECT_EQ(o.ier, k.status);
    EXPECT_EQ(o.nsol, 0);
    EXPECT_EQ(o.lines.size(), 5u);
    EXPECT_TRUE(wd.scratch_files().empty());
  }
}

TEST(EulerDecon, StepLimitsAndDepthLimits) {
  devarev::test::ScopedWorkDir wd;
  const double depth = 20.0;
  Layers g = sample(31, 31, 10, 0, [&](double x, double y) { return devarev::test::sphere_field(x, y, 150, 150, depth, 1e6); });
  Call c;
  c.nstep = 21;  // accepted here (only EULGRD limits the step to 20): centres at rows/columns 4 and 25
  Outcome o = run(g, c);
  EXPECT_EQ(o.ier, 0);
  EXPECT_EQ(o.nsol, 4);

  struct Limit {
    const char* what;
    float sh, zlo, zhi;
    bool kept;
  };
  // Z = SH − 20 for this source.
  const Limit limits[] = {
      {"Z = -20, limits off", 0, 0, 0, true},        {"Z = 60 is above 50", 80, 0, 0, false},
      {"Z = 49 is kept", 69, 0, 0, true},            {"Z below -10000", -20000, 0, 0, false},
      {"inside ZLO..ZHI", 0, -30, -10, true},        {"outside ZLO..ZHI", 0, -15, -10, false},
      {"reversed limits switch the test off", 0, -10, -15, true},
  };
  c.nstep = 10;
  for (const auto& l : limits) {
    SCOPED_TRACE(l.what);
    c.sh = l.sh;
    c.zlo = l.zlo;
    c.zhi = l.zhi;
    o = run(g, c);
    EXPECT_EQ(o.ier, 0);
    EXPECT_EQ(o.nsol, l.kept ? 9 : 0);  // centres 4, 14, 24 in each direction
  }
}

TEST(EulerDecon, ThresholdBoundsEveryWrittenFit) {
  // A checkerboard of ±0.3 on the field leaves residuals: a tight threshold keeps fewer windows and
  // every line that remains satisfies FIT < THR.
  devarev::test::ScopedWorkDir wd;
  Layers g = sample(31, 31, 10, 0, [](double x, double y) { return devarev::test::sphere_field(x, y, 150, 150, 30, 1e6); });
  for (int j = 1; j <= 31; ++j)
    for (int i = 1; i <= 31; ++i) g.at(4, i, j) += ((i + j) % 2 ? 0.3f : -0.3f);
  Call c;
  c.thr = 200;
  const int loose = run(g, c).nsol;
  c.thr = 2;
  const Outcome tight = run(g, c);
  EXPECT_GT(loose, tight.nsol);
  EXPECT_GT(tight.nsol, 0);
  for (const auto& s : tight.solutions) EXPECT_LT(s.fit, 2.0);
}

}  // namespace

// The windows are solved on DEVAREV_THREADS threads: any count gives the same table, byte for byte,
// with nulls and a height layer making windows drop out or fail.
// Sets DEVAREV_THREADS, or removes it for nullptr.
void set_threads_variable(const char* value) {
#ifdef _WIN32
  _putenv_s("DEVAREV_THREADS", value ? value : "");
#else
  if (value)
    setenv("DEVAREV_THREADS", value, 1);
  else
    unsetenv("DEVAREV_THREADS");
#endif
}

TEST(EulerDecon, EveryThreadCountWritesTheSameTable) {
  const double x0 = 303.0, y0 = 287.0, depth = 60.0;
  Layers g = sample(97, 83, 10.0f, 0.0f,
                    [&](double x, double y) { return devarev::test::sphere_field(x, y, x0, y0, depth, 1.0e6); });
  for (int i = 1; i <= 97; ++i) g.at(5, i, 1 + (i * 7) % 83) = 4.0f * static_cast<float>(i % 5);  // uneven heights
  for (int j = 30; j <= 34; ++j) g.at(4, 50, j) = -1.0e32f;                                   // a null column piece
  std::vector<std::vector<unsigned char>> tables;
  for (const char* threads : {"1", "2", "3", "8"}) {
    SCOPED_TRACE(threads);
    devarev::test::ScopedWorkDir wd;
    set_threads_variable(threads);
    Call c;
    c.si = 2;
    c.thr = 5;
    const Outcome o = run(g, c);
    ASSERT_EQ(o.ier, 0);
    ASSERT_GT(o.nsol, 1000);
    tables.push_back(devarev::test::read_bytes(c.name));
  }
  set_threads_variable(nullptr);
  for (std::size_t k = 1; k < tables.size(); ++k) EXPECT_EQ(tables[k], tables[0]) << "thread count " << k;
}
