// TRIANGULATE through the shared library, as a host calls it: log, statuses, point filtering, value
// transforms, names, and agreement with an independent linear interpolation (scipy).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DEVarev32.h"
#include "support/test_support.h"
#include "survey_points.h"
#include "triangulation/sort.h"
#include "triangulation/mesh_internal.h"

using devarev::test::load;
using devarev::test::padded;
using devarev::test::read_bytes;
using devarev::test::ScopedWorkDir;
using devarev::test::write_points;

namespace {

using TriangulateFn = void(DEVAREV_CALL*)(const char*, int32_t, const float*, const float*, const float*, const float*,
                               const int32_t*, const int32_t*, const char*, int32_t, const int32_t*,
                               const float*, const int32_t*, const int32_t*, const int32_t*, float*, float*,
                               int32_t*);

TriangulateFn entry() {
  static void* library = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  static auto fn = library ? reinterpret_cast<TriangulateFn>(dlsym(library, "TRIANGULATE")) : nullptr;
  return fn;
}

struct Job {
  std::string output = padded("grid.grd", 256, true);
  std::string input = padded("points.dat", 80, true);
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  int32_t nx = 11, ny = 11;
  int32_t zch = 1;
  float znull = -9999;
  int32_t nch = 1;
  int32_t ztrans = 0;
  int32_t iord = 1;
};

struct Outcome {
  int32_t ier = 12345;
  float zmin = -1, zmax = -1;
};

Outcome run(const Job& j) {
  Outcome o;
  TriangulateFn fn = entry();
  if (!fn) {
    ADD_FAILURE() << "TRIANGULATE not found in " << DEVAREV_LIBRARY_PATH;
    return o;
  }
  fn(j.output.data(), static_cast<int32_t>(j.output.size()), &j.x0, &j.y0, &j.dx, &j.dy, &j.nx, &j.ny,
     j.input.data(), static_cast<int32_t>(j.input.size()), &j.zch, &j.znull, &j.nch, &j.ztrans, &j.iord,
     &o.zmin, &o.zmax, &o.ier);
  return o;
}

// Grid values of a written file (row order 1: row 1 first).
std::vector<float> grid_values(const std::string& path) {
  const std::vector<unsigned char> b = read_bytes(path);
  std::vector<float> v;
  for (std::size_t off = 512; off + 4 <= b.size(); off += 4) v.push_back(load<float>(b, off));
  return v;
}

constexpr float kNull = -1.0e32f;

// The three corners (0,0), (10,0), (0,10) of an 11 x 11 grid with value x + y: the surface is x + y
// on the lower-left triangle and null elsewhere; (0,0) and both other corners sit on the window border.
std::vector<std::vector<float>> corner_points() { return {{0, 0, 0}, {10, 0, 10}, {0, 10, 10}}; }

// The grid of `j` against linear interpolation on scipy's (Qhull) Delaunay triangulation of the float32
// records in `points` (points.dat unless named), node by node inside the hull.
struct ScipyComparison {
  std::size_t compared = 0, mask_differs = 0;
  double worst = 0;
};
ScipyComparison compare_with_scipy(const Job& j, const std::vector<float>& ours, const std::string& points = "points.dat") {
  ScipyComparison c;
  const std::string script = std::string(DEVAREV_SOURCE_DIR) + "/tests/triangulation/scipy_linear.py";
  char args[200];
  std::snprintf(args, sizeof args, " %s %.9g %.9g %.9g %.9g %d %d reference.f64", points.c_str(), j.x0, j.y0, j.dx, j.dy, j.nx, j.ny);
  const std::string command = "/usr/bin/python3 " + script + args;
  EXPECT_EQ(std::system(command.c_str()), 0) << "needs python3-scipy and python3-numpy: " << command;
  const std::vector<unsigned char> bytes = read_bytes("reference.f64");
  EXPECT_EQ(bytes.size(), ours.size() * 8);
  if (bytes.size() != ours.size() * 8) return c;
  for (std::size_t k = 0; k < ours.size(); ++k) {
    const double ref = load<double>(bytes, 8 * k);
    const bool ours_null = ours[k] == kNull;
    if (std::isnan(ref) || ours_null) {
      c.mask_differs += std::isnan(ref) != ours_null;
      continue;
    }
    ++c.compared;
    c.worst = std::max(c.worst, std::abs(ours[k] - ref));
  }
  return c;
}

}  // namespace

TEST(Triangulate, LogIsByteExact) {
  ScopedWorkDir wd;
  write_points("points.dat", {{100, -50.25f, 1, 2, 3}, {120, -50.25f, 1, 2, 3}, {100, -49.25f, 1, 2, 3}});
  Job j;
  j.x0 = 100, j.y0 = -50.25f, j.dx = 2.5f, j.dy = 0.125f, j.nx = 11, j.ny = 9;
  j.zch = 2, j.nch = 3, j.znull = -9999;
  EXPECT_EQ(run(j).ier, 1);
  // Each line: label from byte 1, a 12-character field at bytes 17-28 (14 characters from byte 15 for
  // the y origin), CR LF in bytes 29-30.
  std::string fixed;
  const char* fields[9][2] = {{" x origin ", "      100.00"},   {" y origin ", "        -50.25"},
                              {" x cell size ", "      2.5000"}, {" y cell size ", "      0.1250"},
                              {" num columns  ", "         11."}, {" num rows ", "          9."},
                              {" z channel ", "          2."},   {" max chan ", "          3."},
                              {" null data ", "   -9999.000"}};
  for (int k = 0; k < 9; ++k) {
    std::string line(30, ' ');
    line.replace(0, std::string(fields[k][0]).size(), fields[k][0]);
    const std::string field = fields[k][1];
    line.replace(k == 1 ? 14 : 16, field.size(), field);
    line[28] = '\r', line[29] = '\n';
    fixed += line;
  }
  const std::vector<unsigned char> log = read_bytes("trngl.log");
  EXPECT_EQ(std::string(log.begin(), log.end()), fixed);
  EXPECT_EQ(log.size(), 270u);
}

TEST(Triangulate, FailuresWriteNoGrid) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> points;  // empty: no point file at all
    std::string input;
    int32_t nx, zch;
    int32_t ier;
    bool truncate;
  } cases[] = {
      {"blank input name", corner_points(), std::string(80, ' '), 11, 1, -1000, false},
      {"one-character input name", corner_points(), padded("p", 80, false), 11, 1, -1000, false},
      {"missing point file", {}, padded("points.dat", 80, true), 11, 1, -1, false},
      {"two points", {{0, 0, 1}, {5, 5, 2}}, padded("points.dat", 80, true), 11, 1, -1, false},
      {"third record truncated", corner_points(), padded("points.dat", 80, true), 11, 1, -1, true},
      {"collinear points", {{0, 0, 1}, {5, 5, 2}, {10, 10, 3}, {2, 2, 4}}, padded("points.dat", 80, true), 11, 1, -1, false},
      {"duplicates of two points", {{0, 0, 1}, {5, 5, 2}, {0, 0, 3}, {5, 5, 4}}, padded("points.dat", 80, true), 11, 1, -1, false},
      {"points outside the window", {{0, 0, 1}, {10, 0, 2}, {0, 10.001f, 3}}, padded("points.dat", 80, true), 11, 1, -1, false},
      {"no columns", corner_points(), padded("points.dat", 80, true), 0, 1, -996, false},
      {"channel beyond the record", corner_points(), padded("points.dat", 80, true), 11, 2, -996, false},
      {"channel 0", corner_points(), padded("points.dat", 80, true), 11, 0, -996, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir wd;
    if (!c.points.empty()) write_points("points.dat", c.points);
    if (c.truncate) std::filesystem::resize_file("points.dat", 2 * 12 + 8);
    Job j;
    j.input = c.input;
    j.nx = c.nx;
    j.zch = c.zch;
    EXPECT_EQ(run(j).ier, c.ier);
    EXPECT_FALSE(std::filesystem::exists("grid.grd"));
    EXPECT_EQ(std::filesystem::file_size("trngl.log"), 270u);
  }
}

// A spacing that is zero, negative or NaN (or a corner that is not finite) is a bad argument (-996):
// it used to leave an empty window and report "fewer than three points" (-1). Only the log is written.
TEST(Triangulate, SpacingAndCornerMustBeFinitePositive) {
  struct Case {
    const char* name;
    float x0, y0, dx, dy;
  } cases[] = {
      {"DX zero", 0, 0, 0, 1},          {"DX negative", 10, 0, -1, 1},    {"DX NaN", 0, 0, NAN, 1},
      {"DY zero", 0, 0, 1, 0},          {"DY negative", 0, 10, 1, -1},    {"DY NaN", 0, 0, 1, NAN},
      {"DX infinite", 0, 0, INFINITY, 1}, {"X0 NaN", NAN, 0, 1, 1},       {"Y0 infinite", 0, -INFINITY, 1, 1},
      {"far corner overflows", 0, 0, 3e38f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir wd;
    write_points("points.dat", corner_points());
    Job j;
    j.x0 = c.x0, j.y0 = c.y0, j.dx = c.dx, j.dy = c.dy;
    EXPECT_EQ(run(j).ier, -996);
    EXPECT_FALSE(std::filesystem::exists("grid.grd"));
    EXPECT_EQ(std::filesystem::file_size("trngl.log"), 270u);
  }
}

// A grid of INT32_MAX x 2^30 nodes was allocated in one piece after the mesh was built (2^63 bytes:
// an abort under the address sanitizer); a grid beyond 2^34 nodes is now refused up front.
TEST(Triangulate, GridBeyondCapacityIsAnAllocationFailure) {
  ScopedWorkDir wd;
  write_points("points.dat", corner_points());
  Job j;
  j.nx = 2147483647;
  j.ny = 1 << 30;
  EXPECT_EQ(run(j).ier, -997);
  EXPECT_FALSE(std::filesystem::exists("grid.grd"));
  j.nx = 1 << 17;  // 2^17 x (2^17 + 1): just above the capacity
  j.ny = (1 << 17) + 1;
  EXPECT_EQ(run(j).ier, -997);
}

// Records with a null value, NaN or infinite coordinates or values, or outside the window take no part;
// a value one step away from the null is kept.
TEST(Triangulate, RecordFiltering) {
  ScopedWorkDir wd;
  write_points("points.dat", corner_points());
  Job j;
  Outcome base = run(j);
  EXPECT_EQ(base.ier, 1);  // node (11, 11) at (10, 10) lies outside the triangle
  const std::vector<float> grid = grid_values("grid.grd");
  ASSERT_EQ(grid.size(), 121u);
  for (int row = 0; row < 11; ++row)
    for (int col = 0; col < 11; ++col) {
      const float v = grid[static_cast<std::size_t>(row * 11 + col)];
      if (row + col <= 10) {
        // Weights from single-precision coordinates: a few ulps of 10.
        EXPECT_NEAR(v, static_cast<float>(row + col), 1e-5f) << row << "," << col;
      } else {
        EXPECT_EQ(v, kNull) << row << "," << col;
      }
    }
  EXPECT_EQ(base.zmin, 0);
  EXPECT_NEAR(base.zmax, 10, 1e-5f);

  auto junk = corner_points();
  const std::vector<std::vector<float>> skipped = {
      {10, 10, -9999},    {NAN, 5, 5},    {5, NAN, 5},      {INFINITY, 5, 5}, {5, -INFINITY, 5},
      {10, 10, NAN},      {3, 3, INFINITY}, {10.5f, 5, 7}, {5, -0.5f, 7}};
  junk.insert(junk.begin() + 1, skipped.begin(), skipped.end());
  write_points("points.dat", junk);
  EXPECT_EQ(run(j).ier, 1);
  EXPECT_EQ(grid_values("grid.grd"), grid);

  auto kept = corner_points();
  const float next_to_null = std::nextafter(-9999.0f, 0.0f);
  kept.push_back({10, 10, next_to_null});
  write_points("points.dat", kept);
  const Outcome o = run(j);
  EXPECT_EQ(o.ier, 0);  // the last node now lies on a data point
  EXPECT_EQ(grid_values("grid.grd").back(), next_to_null);
  EXPECT_EQ(o.zmin, next_to_null);
}

TEST(Triangulate, ValueTransformsAreUndone) {
  ScopedWorkDir wd;
  Job j;
  // Natural logarithm: records with values <= 0 are skipped, so the grid is the plane through the
  // corner values; without the skip the centre value would pull the surface down to -infinity.
  write_points("points.dat", {{0, 0, 10}, {10, 0, 10}, {0, 10, 10}, {10, 10, 10}, {5, 5, 0}, {4, 6, -3}});
  j.ztrans = 2;
  Outcome o = run(j);
  EXPECT_EQ(o.ier, 0);
  for (float v : grid_values("grid.grd")) EXPECT_NEAR(v, 10, 1e-4f);  // ln then single-precision E^v
  EXPECT_NEAR(o.zmin, 10, 1e-4f);
  EXPECT_NEAR(o.zmax, 10, 1e-4f);

  // Signed logarithm: 10 and -10 come back at their nodes, 0.5 stays.
  write_points("points.dat", {{0, 0, 10}, {10, 0, -10}, {0, 10, 0.5f}, {10, 10, 0.5f}});
  j.ztrans = 3;
  o = run(j);
  EXPECT_EQ(o.ier, 0);
  const std::vector<float> g = grid_values("grid.grd");
  EXPECT_NEAR(g[0], 10, 1e-4f);
  EXPECT_NEAR(g[10], -10, 1e-4f);
  EXPECT_EQ(g[110], 0.5f);
  EXPECT_EQ(g[120], 0.5f);
}

TEST(Triangulate, FileNames) {
  ScopedWorkDir wd;
  write_points("pts.bin", corner_points());
  Job j;
  // The input name ends at its NUL inside a longer blank-padded text; a blank output name falls back.
  j.input = std::string("pts.bin") + '\0' + "garbage" + std::string(60, ' ');
  j.output = std::string(256, ' ');
  EXPECT_EQ(run(j).ier, 1);
  EXPECT_EQ(std::filesystem::file_size("outfile.grd"), 512u + 4 * 121);
  // Without a NUL the name ends at its last non-blank character, whatever the buffer length.
  j.input = padded("pts.bin", 300, false);
  j.output = padded("named.grd", 9, false);
  EXPECT_EQ(run(j).ier, 1);
  EXPECT_TRUE(std::filesystem::exists("named.grd"));
  // An output that cannot be created.
  j.output = padded("no_such_dir/out.grd", 256, true);
  EXPECT_EQ(run(j).ier, -998);
}

// The three lowest values lie on one line: point 1 is exchanged with the first point off it. For points
// in general position the grid does not depend on the order of the records.
TEST(Triangulate, CollinearLowestValuesAndRecordOrder) {
  ScopedWorkDir wd;
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> d(0, 100);
  std::vector<std::vector<float>> points = {{1, 1, 2}, {2, 2, 4}, {3, 3, 6}};
  while (points.size() < 300) {
    const float x = d(rng), y = d(rng);
    if (x + y > 10) points.push_back({x, y, x + y});
  }
  Job j;
  j.nx = 101, j.ny = 101;
  std::vector<float> first;
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    if (order > 0) std::shuffle(points.begin(), points.end(), rng);
    write_points("points.dat", points);
    const Outcome o = run(j);
    EXPECT_EQ(o.ier, 1);
    const std::vector<float> g = grid_values("grid.grd");
    if (order == 0) {
      first = g;
      int inside = 0;
      for (int row = 0; row < 101; ++row)
        for (int col = 0; col < 101; ++col) {
          const float v = g[static_cast<std::size_t>(row * 101 + col)];
          if (v == kNull) continue;
          ++inside;
          // The plane x + y, values up to 200: a few ulps of 200 from the weights.
          EXPECT_NEAR(v, static_cast<float>(row + col), 1e-3f);
        }
      EXPECT_GT(inside, 8000);
    } else {
      EXPECT_EQ(g, first);
    }
  }
}

// Data on a lattice, in shuffled order, gridded at half its spacing: many nodes fall exactly on data
// points and edges, also along the hull; every node of the hull gets the plane's value.
TEST(Triangulate, LatticeDataLeavesNoHoles) {
  ScopedWorkDir wd;
  std::vector<std::vector<float>> points;
  for (int i = 0; i <= 10; ++i)
    for (int j = 0; j <= 10; ++j) points.push_back({static_cast<float>(i), static_cast<float>(j), 2.0f * i - j});
  std::mt19937 rng(17);
  std::shuffle(points.begin(), points.end(), rng);
  write_points("points.dat", points);
  Job j;
  j.dx = 0.5f, j.dy = 0.5f, j.nx = 21, j.ny = 21;
  EXPECT_EQ(run(j).ier, 0);
  const std::vector<float> g = grid_values("grid.grd");
  ASSERT_EQ(g.size(), 441u);
  for (int row = 0; row < 21; ++row)
    for (int col = 0; col < 21; ++col)
      // Halves and small integers: the weights are exact or off by an ulp.
      EXPECT_NEAR(g[static_cast<std::size_t>(row * 21 + col)], 2.0f * (0.5f * col) - 0.5f * row, 1e-5f)
          << row << "," << col;
}

// Inside the hull the grid equals linear interpolation on an independently computed Delaunay
// triangulation (scipy / Qhull, double precision), up to single-precision rounding.
TEST(Triangulate, AgreesWithScipyLinearInterpolation) {
#ifdef _WIN32
  GTEST_SKIP() << "the reference comes from a Linux python3";
#endif
  ScopedWorkDir wd;
  std::mt19937 rng(4242);
  // All points inside the grid rectangle, so that both sides triangulate the same set.
  std::uniform_real_distribution<float> d(1, 996), v(-1000, 1000);
  std::vector<std::vector<float>> points(3000);
  for (auto& p : points) p = {d(rng), d(rng), v(rng)};
  write_points("points.dat", points);
  Job j;
  j.x0 = 0.5f, j.y0 = 0.25f, j.dx = 4, j.dy = 4, j.nx = 250, j.ny = 250;
  const Outcome o = run(j);
  ASSERT_TRUE(o.ier == 0 || o.ier == 1);
  const std::vector<float> ours = grid_values("grid.grd");
  ASSERT_EQ(ours.size(), 250u * 250u);

  const ScipyComparison c = compare_with_scipy(j, ours);
  const std::size_t compared = c.compared, mask_differs = c.mask_differs;
  const double worst = c.worst;
  EXPECT_EQ(mask_differs, 0u);
  EXPECT_GT(compared, 55000u);
  // Values up to 1000: one single-precision ulp is 6e-5. Weights formed in single precision from
  // coordinates up to 1000 carry a few ulps each, amplified in the flattest triangles; 1e-3 is ~16 ulps.
  EXPECT_LT(worst, 1e-3) << "largest difference " << worst;
  RecordProperty("largest_difference", std::to_string(worst));
}

// The demo's example survey (flight and tie lines in UTM 33N) at its map coordinates and relative to its
// first node (what the devarev command hands the job, where the triangulation used to fail with -1),
// and lattices and near-collinear lines at UTM magnitudes: the grid is linear interpolation on the
// Delaunay triangulation, as scipy's, with the same hull. The sets carry a plane, which every one of
// their equally valid triangulations (cocircular cells abound) interpolates alike.
TEST(Triangulate, MapCoordinateSetsAgreeWithScipy) {
#ifdef _WIN32
  GTEST_SKIP() << "the reference comes from a Linux python3";
#endif
  ScopedWorkDir wd;
  struct Case {
    std::string name;
    devarev::test::MapPoints points;
    double x0, y0;  // frame origin subtracted before rounding to single precision
    float dx;
    double tolerance;  // on values of the set's range
  };
  std::vector<Case> cases;
  devarev::test::MapPoints survey = devarev::test::example_survey();
  if (!survey.x.empty()) {
    // Samples every 20 m on lines 200 m apart that all drift alike: where the drift is flat to the
    // coordinates' resolution the cells are rectangles, whose two diagonals are equally Delaunay, and
    // the measured values would then differ with the diagonal chosen. A plane is interpolated alike.
    for (std::size_t i = 0; i < survey.x.size(); ++i) survey.z[i] = devarev::test::plane_value(survey.x[i], survey.y[i]);
    const double x0 = *std::min_element(survey.x.begin(), survey.x.end());
    const double y0 = *std::min_element(survey.y.begin(), survey.y.end());
    // Plane values of order 100: 2e-3 is some 30 ulps, for weights formed in single precision in
    // triangles 20 m by 200 m.
    cases.push_back({"survey at map coordinates", survey, 0, 0, 50, 2e-3});
    cases.push_back({"survey relative to its first node", survey, x0, y0, 50, 2e-3});
  }
  const devarev::test::MapPoints lattice = devarev::test::utm_lattice(true, 60, 4);
  const devarev::test::MapPoints lines = devarev::test::utm_near_collinear(5);
  // Plane values of order 100: 1e-3 is some 16 ulps. Between the lines the triangles are slivers 2.5 m
  // by 400 m, whose single-precision weights carry more: 5e-3.
  cases.push_back({"rotated lattice relative", lattice, 499000, 6600000, 7, 1e-3});
  cases.push_back({"near-collinear lines at map coordinates", lines, 0, 0, 5, 5e-3});
  cases.push_back({"near-collinear lines relative", lines, 500000, 6600000, 5, 5e-3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const devarev::test::FloatPoints f = devarev::test::in_frame(c.points, c.x0, c.y0);
    std::vector<std::vector<float>> records;
    for (std::size_t i = 0; i < f.x.size(); ++i) records.push_back({f.x[i], f.y[i], f.z[i]});
    write_points("points.dat", records);
    Job j;
    j.x0 = *std::min_element(f.x.begin(), f.x.end());
    j.y0 = *std::min_element(f.y.begin(), f.y.end());
    j.dx = j.dy = c.dx;
    j.nx = static_cast<int32_t>((*std::max_element(f.x.begin(), f.x.end()) - j.x0) / c.dx) + 1;
    j.ny = static_cast<int32_t>((*std::max_element(f.y.begin(), f.y.end()) - j.y0) / c.dx) + 1;
    const Outcome o = run(j);
    ASSERT_TRUE(o.ier == 0 || o.ier == 1) << o.ier;
    const std::vector<float> ours = grid_values("grid.grd");
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(j.nx) * static_cast<std::size_t>(j.ny));
    // The reference triangulates the points that the job triangulates: those inside the grid
    // rectangle, without the near-coincident ones that the mesh drops (of two samples where a tie line
    // crosses a flight line, say, one goes, and with it its value).
    std::vector<std::vector<float>> kept;
    {
      devarev::test::FloatPoints w;
      for (const auto& r : records)
        if (r[0] <= j.x0 + static_cast<float>(j.nx - 1) * j.dx && r[1] <= j.y0 + static_cast<float>(j.ny - 1) * j.dy)
          w.x.push_back(r[0]), w.y.push_back(r[1]), w.z.push_back(r[2]);
      std::vector<std::int32_t> order(w.z.size());
      devarev::triangulation::REORDR(3, w.z, w.x, w.y, order);
      auto n = static_cast<std::int32_t>(w.x.size());
      ASSERT_EQ(devarev::triangulation::PRENOD(n, w.x.data(), w.y.data(), w.z.data()), 0);
      for (std::int32_t i = 0; i < n; ++i) kept.push_back({w.x[i], w.y[i], w.z[i]});
    }
    write_points("kept.dat", kept);
    const ScipyComparison r = compare_with_scipy(j, ours, "kept.dat");
    EXPECT_EQ(r.mask_differs, 0u);
    EXPECT_GT(r.compared, ours.size() / 3);
    EXPECT_LT(r.worst, c.tolerance) << "largest difference " << r.worst << " over " << r.compared << " nodes";
  }
}

// The job at sizes where every step works on threads (the sort, the mesh with its nearest-node sets on
// threads of their own, the grid bands, the rows of the output): the grid file and the grid in memory
// must keep their bytes for every thread count. The set holds near-coincident pairs (the mesh drops
// one of each, so the nodes it keeps are fewer than the points read), repeated values, a second
// channel that is read, a partial last record, and a grid reaching beyond the hull.
TEST(Triangulate, ThreadCountsKeepTheBytesOfLargeJobs) {
  namespace tri = devarev::triangulation;
  ScopedWorkDir wd;
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> u(0.0f, 500.0f);
  std::vector<std::vector<float>> records;
  for (int i = 0; i < 42000; ++i) {
    const float x = u(rng), y = u(rng);
    const float z = std::round(40.0f * std::sin(x / 37.0f) * std::cos(y / 53.0f)) * 0.25f;  // many ties
    records.push_back({x, y, -1.0f, z});
    if (i % 97 == 0) records.push_back({std::nextafter(x, 1e9f), y, -1.0f, z + 1.0f});
  }
  write_points("points.dat", records);
  {
    std::FILE* f = std::fopen("points.dat", "ab");
    const float partial[2] = {1.0f, 2.0f};
    ASSERT_EQ(std::fwrite(partial, sizeof partial, 1, f), 1u);
    std::fclose(f);
  }
  struct Variant {
    std::int32_t ztrans, roword;
  };
  for (const Variant v : {Variant{0, 1}, Variant{3, 0}}) {
    SCOPED_TRACE(v.ztrans);
    std::vector<unsigned char> first_file;
    std::vector<float> first_grid;
    std::int32_t first_status = 0;
    for (const std::int32_t threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      tri::TriangulateJob job;
      job.output = "ours.grd";
      job.input = "points.dat";
      job.x0 = -20.0f, job.y0 = -10.0f, job.dx = 1.7f, job.dy = 1.9f, job.nx = 320, job.ny = 290;
      job.zch = 2, job.nch = 2, job.znull = -9999.0f, job.ztrans = v.ztrans, job.roword = v.roword;
      job.threads = threads;
      tri::TriangulationState state;
      const tri::TriangulateResult r = tri::TRIANGULATE(job, state);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;

      devarev::io::Grid held;
      job.result = &held;
      tri::TriangulationState again;
      ASSERT_EQ(tri::TRIANGULATE(job, again).status, r.status);
      if (threads == 1) {
        first_file = read_bytes("ours.grd");
        first_grid = held.values;
        first_status = r.status;
        ASSERT_EQ(first_file.size(), 512u + 4u * 320u * 290u);
        continue;
      }
      EXPECT_EQ(r.status, first_status);
      EXPECT_TRUE(read_bytes("ours.grd") == first_file);
      ASSERT_EQ(held.values.size(), first_grid.size());
      EXPECT_EQ(std::memcmp(held.values.data(), first_grid.data(), first_grid.size() * 4), 0);
    }
  }
}
