// The gridding API: results against the entry points on the same data, the origin shift, refused
// arguments, contexts in parallel threads, the context's folder and the untouched working directory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "DEVarev32.h"
#include "devarev/gridding.h"
#include "devarev/status.h"
#include "io/io.h"
#include "minc/minc.h"
#include "triangulation/triangulation.h"
#include "support/test_support.h"

namespace devarev {
namespace {

namespace fs = std::filesystem;
using test::ScopedWorkDir;

void* symbol(const char* name) {
  static void* library = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return library ? dlsym(library, name) : nullptr;
}

// Scattered points with values of a smooth surface, coordinates multiples of 1/64 relative to
// (x0, y0) so that they are exact in float32 relative to the origin and in float64 on the map.
struct Data {
  std::vector<double> x, y, z;
  Points points() const { return {x, y, z}; }
};

Data survey(double x0, double y0, int count = 260) {
  Data d;
  std::uint32_t s = 12345;
  const auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  for (int k = 0; k < count; ++k) {
    const double u = std::floor(next() * 40 * 64) / 64, v = std::floor(next() * 30 * 64) / 64;
    d.x.push_back(x0 + u);
    d.y.push_back(y0 + v);
    d.z.push_back(static_cast<float>(10 + std::sin(u / 6) * 4 + std::cos(v / 5) * 3 + 0.05 * u * v));
  }
  return d;
}

// The same points as a point file of (x - x0, y - y0, z) float32 records.
void write_relative(const std::string& path, const Data& d, double x0, double y0) {
  std::vector<std::vector<float>> records;
  for (std::size_t k = 0; k < d.x.size(); ++k)
    records.push_back({static_cast<float>(d.x[k] - x0), static_cast<float>(d.y[k] - y0), static_cast<float>(d.z[k])});
  test::write_points(path, records);
}

// Grid file values with nulls as NaN.
std::vector<float> file_values(const io::Grid& g) {
  std::vector<float> v = g.values;
  for (float& f : v)
    if (!(f > kNullThreshold)) f = std::numeric_limits<float>::quiet_NaN();
  return v;
}

// Same values bit for bit, NaN matching NaN.
::testing::AssertionResult same_values(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  std::size_t valued = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::isnan(a[k]) && std::isnan(b[k])) continue;
    if (std::memcmp(&a[k], &b[k], 4) != 0)
      return ::testing::AssertionFailure() << "node " << k << ": " << a[k] << " and " << b[k];
    ++valued;
  }
  if (valued == 0) return ::testing::AssertionFailure() << "no node holds a value";
  return ::testing::AssertionSuccess();
}

constexpr double kX0 = 500000.0, kY0 = 7000000.0;  // a UTM-sized south-west node

GridGeometry area(std::int32_t nx = 41, std::int32_t ny = 31) {
  GridGeometry g;
  g.nx = nx;
  g.ny = ny;
  g.x0 = kX0;
  g.y0 = kY0;
  g.dx = 1;
  g.dy = 1;
  g.crs = "EPSG:32633";
  return g;
}

// ------------------------------------------------------------------ against the entry points

struct EntryCase {
  const char* name;
  std::function<Grid(Context&, const Points&, const GridGeometry&)> api;
  // Runs the entry point on "pts.bin" into "out.grd" (relative frame) and returns its status.
  std::function<std::int32_t()> entry;
  double dx_out = 1;
};

std::int32_t run_minc(float radius, float angle, std::int32_t ztrans) {
  static const auto fn = reinterpret_cast<decltype(&::MINC)>(symbol("MINC"));
  const float x0 = 0, y0 = 0, dx = 1, dy = 1, znull = -99999;
  const std::int32_t nx = 41, ny = 31, zch = 1, nch = 1, roword = 1;
  float zmin = 0, zmax = 0;
  std::int32_t maxit_ier = 512;
  const std::string out = test::padded("out.grd", 16, true), in = test::padded("pts.bin", 16, true);
  fn(out.data(), 16, &x0, &y0, &dx, &dy, &nx, &ny, &radius, in.data(), 16, &zch, &znull, &nch, &ztrans, &roword, &zmin,
     &zmax, &angle, &maxit_ier);
  return maxit_ier;
}

std::int32_t run_triangulate(std::int32_t ztrans) {
  static const auto fn = reinterpret_cast<decltype(&::TRIANGULATE)>(symbol("TRIANGULATE"));
  const float x0 = 0, y0 = 0, dx = 1, dy = 1, znull = -99999;
  const std::int32_t nx = 41, ny = 31, zch = 1, nch = 1, iord = 1;
  float zmin = 0, zmax = 0;
  std::int32_t ier = 99;
  const std::string out = test::padded("out.grd", 16, true), in = test::padded("pts.bin", 16, true);
  fn(out.data(), 16, &x0, &y0, &dx, &dy, &nx, &ny, in.data(), 16, &zch, &znull, &nch, &ztrans, &iord, &zmin, &zmax, &ier);
  return ier;
}

std::int32_t run_spline(float coverage, float dxo) {
  static const auto fn = reinterpret_cast<decltype(&::SPLN2G)>(symbol("SPLN2G"));
  const float x0 = 0, y0 = 0, dx = 1, dy = 1, znull = -99999;
  const std::int32_t nx = 41, ny = 31, zch = 1, nch = 1, ztrans = 0, iord = 1;
  float out_dx = dxo, out_dy = dxo, sigma = 0.1f, omega = 1.5f, weight = 1.0f;
  std::int32_t niter = 25, ier = 99;
  const std::string out = test::padded("out.grd", 16, true), in = test::padded("pts.bin", 16, true);
  fn(out.data(), 16, &x0, &y0, &dx, &dy, &nx, &ny, &coverage, in.data(), 16, &zch, &znull, &nch, &ztrans, &iord,
     nullptr, nullptr, nullptr, &out_dx, &out_dy, &sigma, &niter, &omega, &weight, &ier);
  return ier;
}

MinimumCurvatureOptions literal(double radius = 0, double angle = 0, ValueTransform t = ValueTransform::none) {
  MinimumCurvatureOptions o;
  o.converged = false;
  o.radius = radius;
  o.angle = angle;
  o.transform = t;
  return o;
}

// Each API method, on map coordinates near a UTM origin, gives the values of its entry point on the
// same points taken relative to the south-west node, bit for bit, on the same nodes in map units.
TEST(GriddingApi, EqualsTheEntryPointsOnTheSameData) {
  ASSERT_TRUE(symbol("MINC") && symbol("TRIANGULATE") && symbol("SPLN2G"));
  const Data data = survey(kX0, kY0);
  SplineOptions fine;
  fine.coverage = 4;
  fine.out_spacing_x = fine.out_spacing_y = 0.5;
  TriangulationOptions logs;
  logs.transform = ValueTransform::log;
  const EntryCase cases[] = {
      {"minc literal", [](Context& c, const Points& p, const GridGeometry& g) { return minimum_curvature(c, p, g, literal()); },
       [] { return run_minc(0, 0, 0); }},
      {"minc literal, radius and rotated frame",
       [](Context& c, const Points& p, const GridGeometry& g) { return minimum_curvature(c, p, g, literal(3, 30)); },
       [] { return run_minc(3, 30, 0); }},
      {"minc literal, signed log",
       [](Context& c, const Points& p, const GridGeometry& g) {
         return minimum_curvature(c, p, g, literal(0, 0, ValueTransform::signed_log));
       },
       [] { return run_minc(0, 0, 3); }},
      {"triangulate", [](Context& c, const Points& p, const GridGeometry& g) { return triangulate(c, p, g); },
       [] { return run_triangulate(0); }},
      {"triangulate, log", [&](Context& c, const Points& p, const GridGeometry& g) { return triangulate(c, p, g, logs); },
       [] { return run_triangulate(2); }},
      {"spline, coverage and finer output",
       [&](Context& c, const Points& p, const GridGeometry& g) { return smoothing_spline(c, p, g, fine); },
       [] { return run_spline(4, 0.5f); }, 0.5},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir dir;
    write_relative("pts.bin", data, kX0, kY0);
    ASSERT_GE(c.entry(), 0);
    const std::optional<io::Grid> file = io::read_grid("out.grd");
    ASSERT_TRUE(file);
    Context context;
    const Grid g = c.api(context, data.points(), area());
    EXPECT_EQ(g.nx, file->header.nx);
    EXPECT_EQ(g.ny, file->header.ny);
    EXPECT_EQ(g.x0, kX0);
    EXPECT_EQ(g.y0, kY0);
    EXPECT_EQ(g.dx, c.dx_out);
    EXPECT_EQ(g.dy, c.dx_out);
    EXPECT_EQ(g.crs, "EPSG:32633");
    EXPECT_EQ(g.order, RowOrder::south_up);
    EXPECT_FALSE(g.long_name.empty());
    EXPECT_TRUE(same_values(g.values, file_values(*file)));
  }
}

// The converged mode equals the core job on the point file (the road of the command today).
TEST(GriddingApi, ConvergedModeEqualsTheCoreJobOnTheFile) {
  const Data data = survey(kX0, kY0);
  ScopedWorkDir dir;
  write_relative("pts.bin", data, kX0, kY0);
  minc::MincRequest rq;
  rq.input_name = "pts.bin";
  rq.output_name = "out.grd";
  rq.nx = 41;
  rq.ny = 31;
  rq.znull = -99999;
  rq.radius = 2;
  ASSERT_EQ(minc::minc_converged(rq).status, minc::kOk);
  const std::optional<io::Grid> file = io::read_grid("out.grd");
  ASSERT_TRUE(file);
  Context context;
  MinimumCurvatureOptions o;
  o.radius = 2;
  EXPECT_TRUE(same_values(minimum_curvature(context, data.points(), area(), o).values, file_values(*file)));
}

// A plane sampled at points off the nodes by fractions of a metre, 7000 km north: linear
// interpolation reproduces it. Through the API (coordinates relative to the south-west node) the
// nodes stay within 1e-3 of the plane; the entry point, given the map coordinates in float32 (steps of
// 0.5 m at that northing), cannot place the points to better than a quarter metre.
TEST(GriddingApi, UtmCoordinatesKeepTheirSubMetreDigits) {
  Data d;
  const auto plane = [](double x, double y) { return (x - kX0) + 2 * (y - kY0); };
  for (int j = 0; j <= 10; ++j)
    for (int i = 0; i <= 10; ++i) {
      const double x = kX0 - 0.3 + 2.0 * i + 0.137 * (j % 3), y = kY0 - 0.3 + 2.0 * j + 0.211 * (i % 4);
      d.x.push_back(x);
      d.y.push_back(y);
      d.z.push_back(plane(x, y));
    }
  GridGeometry g = area(19, 19);
  Context context;
  const Grid r = triangulate(context, d.points(), g);
  double api_error = 0;
  for (std::int32_t j = 0; j < g.ny; ++j)
    for (std::int32_t i = 0; i < g.nx; ++i) api_error = std::max(api_error, std::fabs(r.at(i, j) - plane(g.x(i), g.y(j))));
  EXPECT_LT(api_error, 1e-3);

  ScopedWorkDir dir;
  std::vector<std::vector<float>> records;
  for (std::size_t k = 0; k < d.x.size(); ++k)
    records.push_back({static_cast<float>(d.x[k]), static_cast<float>(d.y[k]), static_cast<float>(d.z[k])});
  test::write_points("map.bin", records);
  static const auto fn = reinterpret_cast<decltype(&::TRIANGULATE)>(symbol("TRIANGULATE"));
  ASSERT_TRUE(fn);
  const float x0 = static_cast<float>(kX0), y0 = static_cast<float>(kY0), dx = 1, dy = 1, znull = -99999;
  const std::int32_t nx = g.nx, ny = g.ny, zch = 1, nch = 1, ztrans = 0, iord = 1;
  float zmin = 0, zmax = 0;
  std::int32_t ier = 99;
  const std::string out = test::padded("out.grd", 16, true), in = test::padded("map.bin", 16, true);
  fn(out.data(), 16, &x0, &y0, &dx, &dy, &nx, &ny, in.data(), 16, &zch, &znull, &nch, &ztrans, &iord, &zmin, &zmax, &ier);
  ASSERT_GE(ier, 0);
  const std::optional<io::Grid> file = io::read_grid("out.grd");
  ASSERT_TRUE(file);
  double entry_error = 0;
  for (std::int32_t j = 0; j < g.ny; ++j)
    for (std::int32_t i = 0; i < g.nx; ++i) {
      const float v = file->at(i + 1, j + 1);
      if (v > kNullThreshold) entry_error = std::max(entry_error, std::fabs(v - plane(g.x(i), g.y(j))));
    }
  EXPECT_GT(entry_error, 0.1);
}

// ------------------------------------------------------------------ refused arguments

// Every argument outside its domain throws devarev::Error with status -996 for its job before any
// work: the context's folder stays empty (no log, no scratch file).
TEST(GriddingApi, BadArgumentsThrowBeforeWork) {
  const Data data = survey(kX0, kY0, 40);
  const std::vector<double> short_z(data.z.begin(), data.z.end() - 1);
  struct Case {
    const char* name;
    Job job;
    std::function<void(Context&)> call;
  };
  const auto geometry = [](auto change) {
    GridGeometry g = area();
    change(g);
    return g;
  };
  const auto mc = [&](auto change) {
    return [&data, change](Context& c) {
      MinimumCurvatureOptions o;
      change(o);
      minimum_curvature(c, data.points(), area(), o);
    };
  };
  const auto sp = [&](auto change) {
    return [&data, change](Context& c) {
      SplineOptions o;
      change(o);
      smoothing_spline(c, data.points(), area(), o);
    };
  };
  const Case cases[] = {
      {"one column", Job::triangulation,
       [&](Context& c) { triangulate(c, data.points(), geometry([](GridGeometry& g) { g.nx = 1; })); }},
      {"zero spacing", Job::minimum_curvature,
       [&](Context& c) { minimum_curvature(c, data.points(), geometry([](GridGeometry& g) { g.dy = 0; })); }},
      {"NaN spacing", Job::spline,
       [&](Context& c) { smoothing_spline(c, data.points(), geometry([](GridGeometry& g) { g.dx = NAN; })); }},
      {"infinite origin", Job::triangulation,
       [&](Context& c) { triangulate(c, data.points(), geometry([](GridGeometry& g) { g.x0 = INFINITY; })); }},
      {"arrays of different lengths", Job::triangulation,
       [&](Context& c) { triangulate(c, Points{data.x, data.y, short_z}, area()); }},
      {"negative max_distance", Job::minimum_curvature, mc([](MinimumCurvatureOptions& o) { o.max_distance = -1; })},
      {"radius below half a cell", Job::minimum_curvature, mc([](MinimumCurvatureOptions& o) { o.radius = 0.3; })},
      {"radius beyond the grid", Job::minimum_curvature, mc([](MinimumCurvatureOptions& o) { o.radius = 35; })},
      {"angle folding to 1 degree", Job::minimum_curvature, mc([](MinimumCurvatureOptions& o) { o.angle = 91; })},
      {"too few iterations", Job::minimum_curvature, mc([](MinimumCurvatureOptions& o) { o.max_iterations = 10; })},
      {"tolerance too large", Job::minimum_curvature, mc([](MinimumCurvatureOptions& o) { o.tolerance = 0.5; })},
      {"coverage below a cell", Job::spline, sp([](SplineOptions& o) { o.coverage = 0.5; })},
      {"output spacing not a whole fraction", Job::spline, sp([](SplineOptions& o) { o.out_spacing_x = 0.4; })},
      {"output spacing above the lattice's", Job::spline, sp([](SplineOptions& o) { o.out_spacing_y = 2; })},
      {"omega above 2", Job::spline, sp([](SplineOptions& o) { o.omega = 2.5; })},
      {"no sweeps", Job::spline, sp([](SplineOptions& o) { o.sweeps = 0; })},
  };
  ScopedWorkDir dir;
  const fs::path folder = dir.path() / "ctx";
  fs::create_directory(folder);
  Context context(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call(context);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.status(), -996);
      EXPECT_EQ(e.job(), c.job);
      EXPECT_STRNE(e.what(), "");
    }
    EXPECT_TRUE(fs::is_empty(folder));
  }
  // A job's own failure carries its status: no point inside the grid.
  GridGeometry away = area();
  away.x0 += 1000;
  try {
    triangulate(context, data.points(), away);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), triangulation::kTriangulateNoMesh);
  }
}

// ------------------------------------------------------------------ contexts

// Two contexts in two threads, one gridding by minimum curvature on blocks (whose relaxation counter
// carries from call to call), the other by triangulation, three times each, give what the same
// sequences give one after the other.
TEST(GriddingApi, TwoContextsInTwoThreadsMatchSerialRuns) {
  const Data data = survey(kX0, kY0);
  const auto minc_runs = [&](Context& c) {
    std::vector<Grid> out;
    for (int k = 0; k < 3; ++k) out.push_back(minimum_curvature(c, data.points(), area(), literal(k == 1 ? 3 : 0)));
    return out;
  };
  const auto tri_runs = [&](Context& c) {
    std::vector<Grid> out;
    for (int k = 0; k < 3; ++k) out.push_back(triangulate(c, data.points(), area(41 - k, 31)));
    return out;
  };
  std::vector<Grid> serial_minc, serial_tri;
  {
    Context a, b;
    serial_minc = minc_runs(a);
    serial_tri = tri_runs(b);
  }
  Context a, b;
  std::vector<Grid> parallel_minc, parallel_tri;
  std::thread ta([&] { parallel_minc = minc_runs(a); });
  std::thread tb([&] { parallel_tri = tri_runs(b); });
  ta.join();
  tb.join();
  ASSERT_EQ(parallel_minc.size(), 3u);
  ASSERT_EQ(parallel_tri.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(same_values(parallel_minc[k].values, serial_minc[k].values));
    EXPECT_TRUE(same_values(parallel_tri[k].values, serial_tri[k].values));
  }
  EXPECT_FALSE(same_values(serial_minc[0].values, serial_minc[1].values));  // the runs differ
}

// A private context keeps the logs in its own folder, leaves no scratch file there and removes the
// folder when destroyed; a context on a given folder keeps the logs in it. The working directory is
// never touched.
TEST(GriddingApi, LogsGoToTheContextFolderAndNeverToTheWorkingDirectory) {
  const Data data = survey(kX0, kY0);
  ScopedWorkDir dir;
  fs::path private_folder;
  std::vector<double> fractions;
  {
    Context context;
    context.set_progress([&](double f) { fractions.push_back(f); });
    MinimumCurvatureOptions radius = literal(3);
    minimum_curvature(context, data.points(), area(), radius);
    triangulate(context, data.points(), area());
    SplineOptions s;
    s.coverage = 4;
    smoothing_spline(context, data.points(), area(), s);
    minimum_curvature(context, data.points(), area());
    private_folder = context.scratch_dir();
    ASSERT_FALSE(private_folder.empty());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(private_folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"minc.log", "trngl.log"}));
  }
  EXPECT_FALSE(fs::exists(private_folder));
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(*std::max_element(fractions.begin(), fractions.end()), 1.0);
  EXPECT_GE(*std::min_element(fractions.begin(), fractions.end()), 0.0);

  const fs::path kept = dir.path() / "logs";
  fs::create_directory(kept);
  {
    Context context(kept);
    triangulate(context, data.points(), area());
  }
  EXPECT_TRUE(fs::exists(kept / "trngl.log"));
  {
    // A folder that another job holds is reported, not shared.
    const io::DirectoryLock other(kept.string());
    ASSERT_TRUE(other.held());
    Context context(kept);
    try {
      minimum_curvature(context, data.points(), area());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.status(), -995);
    }
  }
  // The working directory holds only the folder this test made.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"logs"}));
}

// ------------------------------------------------------------------ distance mask

// max_distance nulls exactly the nodes farther than the distance from every gridded point.
TEST(GriddingApi, MaxDistanceNullsExactlyTheFarNodes) {
  Data data = survey(kX0, kY0, 120);
  const double d = 2.5;
  Context context;
  TriangulationOptions plain, masked;
  masked.max_distance = d;
  const Grid full = triangulate(context, data.points(), area());
  const Grid cut = triangulate(context, data.points(), area(), masked);
  std::int64_t nulled = 0, kept = 0;
  for (std::int32_t j = 0; j < full.ny; ++j)
    for (std::int32_t i = 0; i < full.nx; ++i) {
      double nearest = INFINITY;
      for (std::size_t k = 0; k < data.x.size(); ++k)
        nearest = std::min(nearest, std::hypot(full.x(i) - data.x[k], full.y(j) - data.y[k]));
      const float a = full.at(i, j), b = cut.at(i, j);
      if (std::isnan(a)) {
        EXPECT_TRUE(std::isnan(b));
      } else if (nearest > d) {
        EXPECT_TRUE(std::isnan(b)) << i << "," << j;
        ++nulled;
      } else {
        EXPECT_EQ(a, b) << i << "," << j;
        ++kept;
      }
    }
  EXPECT_GT(nulled, 0);
  EXPECT_GT(kept, 0);
}

}  // namespace
}  // namespace devarev
