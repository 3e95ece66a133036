// devarev grid: text and binary points in, grids out, through each method the build has.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>

#include "cli_run.h"

namespace devarev::test {
namespace {

float plane(float x, float y) { return 2.0f * x + 3.0f * y + 1.0f; }

// A square of corners and a few interior points; x and y in the named columns 2 and 3.
void write_plane_csv(const std::string& path) {
  std::string text = "# survey of a plane\nline,east,north,value\n";
  const float pts[][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {3, 4}, {7, 2}, {5, 8}, {8, 7}};
  for (const auto& p : pts) {
    char b[96];
    std::snprintf(b, sizeof b, "7,%g,%g,%g\n", p[0], p[1], plane(p[0], p[1]));
    text += b;
  }
  text += "7,4,4,\n";  // a missing value
  write_bytes(path, text.data(), text.size());
}

TEST(CliGridding, PointColumnsAndMissingValuesReachTheGrid) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_plane_csv("plane.csv");
  // Columns by name and by number give the same grid; the plane is reproduced exactly by linear
  // interpolation up to float rounding of 2x + 3y + 1 (values up to 51, so 1e-4 is a few ulps).
  for (const char* columns : {"--x east --y north --z value", "--x 2 --y 3 --z 4"}) {
    SCOPED_TRACE(columns);
    RunResult r = run_cli(std::string("grid triangulate plane.csv -o g.grd --spacing 2.5 --region 0,10,0,10 ") + columns);
    ASSERT_EQ(r.code, 0) << r.err;
    auto g = io::read_grid("g.grd");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->header.nx, 5);
    ASSERT_EQ(g->header.ny, 5);
    for (int j = 1; j <= 5; ++j)
      for (int i = 1; i <= 5; ++i) EXPECT_NEAR(g->at(i, j), plane(2.5f * (i - 1), 2.5f * (j - 1)), 1e-4) << i << "," << j;
  }
  // A grid reaching beyond the points: nodes outside their hull are null in the GeoTIFF too.
  ASSERT_EQ(run_cli("grid triangulate plane.csv -o wide.tif --z value --x east --y north --spacing 5 --region -5,10,0,10").code, 0);
  ASSERT_EQ(run_cli("convert wide.tif -o wide.grd").code, 0);
  auto w = io::read_grid("wide.grd");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->at(1, 1), kNull);
  EXPECT_NEAR(w->at(2, 1), plane(0, 0), 1e-4);
}

TEST(CliGridding, MapCoordinatesOfMillionsOfMetresKeepTheirDigits) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // A 2 m square near UTM (500000, 6000000): float32 has a step of 0.5 m there, so without care the
  // 0.25 m nodes and the quarter-metre origin could not even be represented.
  const double x0 = 500000.125, y0 = 6000000.375;
  auto value = [&](double x, double y) { return 10 * (x - x0) + 20 * (y - y0); };
  std::string text = "x,y,z\n";
  for (auto [x, y] : {std::pair{0.0, 0.0}, {2.0, 0.0}, {0.0, 2.0}, {2.0, 2.0}, {0.7, 1.3}}) {
    char b[128];
    std::snprintf(b, sizeof b, "%.3f,%.3f,%.4f\n", x0 + x, y0 + y, value(x0 + x, y0 + y));
    text += b;
  }
  write_bytes("utm.csv", text.data(), text.size());
  RunResult r = run_cli("grid triangulate utm.csv --spacing 0.25 -o g.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  auto g = io::read_grid("g.grd");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->header.x0, x0);  // exact in double
  EXPECT_EQ(g->header.y0, y0);
  ASSERT_EQ(g->header.nx, 9);
  ASSERT_EQ(g->header.ny, 9);
  // Linear interpolation of a plane: exact up to float rounding of values below 60.
  for (int j = 1; j <= 9; ++j)
    for (int i = 1; i <= 9; ++i) EXPECT_NEAR(g->at(i, j), value(x0 + 0.25 * (i - 1), y0 + 0.25 * (j - 1)), 1e-4) << i << "," << j;
}

TEST(CliGridding, LogTransformGridsTheLogarithmAndUndoesIt) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // z = exp(0.2x + 0.1y): its logarithm is a plane, which linear interpolation reproduces, so with
  // --transform log every node is exp of the plane; without it the interpolation of the exponential
  // overshoots between the corners.
  auto value = [](double x, double y) { return std::exp(0.2 * x + 0.1 * y); };
  std::string text = "x y z\n";
  for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {0.0, 10.0}, {10.0, 10.0}}) {
    char b[96];
    std::snprintf(b, sizeof b, "%g %g %.9g\n", x, y, value(x, y));
    text += b;
  }
  write_bytes("exp.xyz", text.data(), text.size());
  ASSERT_EQ(run_cli("grid triangulate exp.xyz --spacing 2.5 --transform log -o log.grd").code, 0);
  ASSERT_EQ(run_cli("grid triangulate exp.xyz --spacing 2.5 -o lin.grd").code, 0);
  auto lg = io::read_grid("log.grd"), ln = io::read_grid("lin.grd");
  ASSERT_TRUE(lg && ln);
  // Float32 logarithm and exponential: a relative error of a few ulps of values up to e^3.
  for (int j = 1; j <= 5; ++j)
    for (int i = 1; i <= 5; ++i) EXPECT_NEAR(lg->at(i, j) / value(2.5 * (i - 1), 2.5 * (j - 1)), 1.0, 1e-5) << i << "," << j;
  // At the centre either diagonal gives the mean of two corners: at least (e + e²)/2 = 1.127·e^1.5.
  EXPECT_GT(ln->at(3, 3) / value(5, 5), 1.08);
}

TEST(CliGridding, BinaryPointFileChannelsAndFailures) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // Two channels: channel 2 holds the plane, channel 1 a constant that must not be gridded.
  write_points("pts.pnt", {{0, 0, 5, plane(0, 0)}, {4, 0, 5, plane(4, 0)}, {0, 4, 5, plane(0, 4)}, {4, 4, 5, plane(4, 4)}});
  RunResult r = run_cli("grid triangulate pts.pnt --channels 2 --channel 2 --spacing 2 -o g.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  auto g = io::read_grid("g.grd");
  ASSERT_TRUE(g);
  EXPECT_NEAR(g->at(2, 2), plane(2, 2), 1e-4);
  struct Case {
    const char* args;
    int code;
    const char* says;
  } cases[] = {
      // Collinear points give no triangulation: the library's status, naming the points file.
      {"grid triangulate line.csv --spacing 1 -o x.grd", 1, "line.csv"},
      {"grid triangulate missing.csv --spacing 1 -o x.grd", 1, "missing.csv: no such file"},
      {"grid triangulate pts.pnt --channels 2 --channel 3 --spacing 1 -o x.grd", 2, "--channel"},
      {"grid triangulate pts.pnt --channels 2 --spacing 0 -o x.grd", 2, "--spacing"},
      {"grid triangulate pts.pnt --channels 2 --spacing 1 --region 5,1,0,4 -o x.grd", 2, "--region"},
      {"grid triangulate line.csv --spacing 1 --z nosuch -o x.grd", 1, "nosuch"},
      {"grid bogus pts.pnt", 2, "bogus"},
  };
  write_bytes("line.csv", "x,y,z\n0,0,1\n1,1,2\n2,2,3\n3,3,4\n", 30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult e = run_cli(c.args);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(line_count(e.err), 1) << e.err;
    EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
  }
  EXPECT_NE(run_cli("grid triangulate line.csv --spacing 1 -o x.grd").err.find("[-1]"), std::string::npos);
  EXPECT_FALSE(io::file_exists("x.grd"));
  // The job's log stays in its private directory unless asked for; it has nine 30-byte lines.
  std::filesystem::create_directory("logs");
  ASSERT_EQ(run_cli("--keep-logs logs grid triangulate pts.pnt --channels 2 --channel 2 --spacing 2 -o g.grd").code, 0);
  EXPECT_EQ(io::file_length("logs/trngl.log"), 9 * 30);
  EXPECT_FALSE(io::file_exists("trngl.log"));
  EXPECT_TRUE(wd.scratch_files().empty());
}

// Random points of the plane over 0..100 (left half only when `left_half`), with a fixed seed.
[[maybe_unused]] void write_random_plane(const std::string& path, bool left_half) {
  std::string text = "x y z\n";
  std::uint32_t state = 12345;
  auto uniform = [&]() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
  };
  for (int k = 0; k < 400; ++k) {
    float x = static_cast<float>((left_half ? 40 : 100) * uniform()), y = static_cast<float>(100 * uniform());
    char b[96];
    std::snprintf(b, sizeof b, "%.4f %.4f %.5f\n", x, y, plane(x, y));
    text += b;
  }
  write_bytes(path, text.data(), text.size());
}

TEST(CliGridding, MinimumCurvatureAndSplineReproduceAPlaneAndBlankFarNodes) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_random_plane("plane.xyz", false);
  write_random_plane("left.xyz", true);
  struct Case {
    const char* method;
    const char* blanking;  // option that blanks nodes far from the data
    double tolerance;      // of the interior nodes, the plane spanning 1..501
  } cases[] = {
      // The block iteration stops at a relative change of 1e-4 per sweep, short of the exact plane.
      {"minc", "--radius 12", 5.0},
      // Gridded in a frame turned by 30 degrees and resampled bilinearly, which keeps a plane.
      {"minc --angle 30", "--radius 12", 5.0},
      // A plane has no bending energy, so the spline fits it up to float32 relaxation.
      {"spline", "--coverage 12", 0.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    RunResult r = run_cli(std::string("grid ") + c.method + " plane.xyz --spacing 5 --region 0,100,0,100 -o g.tif");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(run_cli("convert g.tif -o g.grd").code, 0);
    auto g = io::read_grid("g.grd");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->header.nx, 21);
    ASSERT_EQ(g->header.ny, 21);
    for (int j = 3; j <= 19; ++j)
      for (int i = 3; i <= 19; ++i) ASSERT_NEAR(g->at(i, j), plane(5.0f * (i - 1), 5.0f * (j - 1)), c.tolerance) << i << "," << j;
    // Data only left of x = 40: nodes at x >= 60 are more than 12 from any point and are null,
    // nodes at x <= 30 keep values.
    r = run_cli(std::string("grid ") + c.method + " left.xyz --spacing 5 --region 0,100,0,100 -o b.grd " + c.blanking);
    ASSERT_EQ(r.code, 0) << r.err;
    auto b = io::read_grid("b.grd");
    ASSERT_TRUE(b);
    for (int j = 1; j <= 21; ++j) {
      EXPECT_EQ(b->at(13, j), kNull) << j;
      EXPECT_EQ(b->at(21, j), kNull) << j;
      if (j > 2 && j < 20) {
        EXPECT_GT(b->at(5, j), kNullThreshold) << j;
      }
    }
  }
}

}  // namespace
}  // namespace devarev::test

namespace devarev::test {
namespace {

TEST(CliProgress, ShownOnATerminalOnlyAndSilencedByQuiet) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_plane_csv("plane.csv");
  const std::string dir = wd.path().string() + "/";
  std::vector<std::string> args = {"grid", "triangulate", dir + "plane.csv", "--x", "east", "--y", "north",
                                   "--z", "value", "--spacing", "0.5", "-o", dir + "g.grd"};
  std::string shown = run_on_terminal(args);
  EXPECT_NE(shown.find("triangulation gridding"), std::string::npos) << shown;
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;  // the rows evaluated, from the core
  args.insert(args.begin(), "-q");
  std::string quiet = run_on_terminal(args);
  EXPECT_EQ(quiet.find('%'), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("g.grd"), std::string::npos) << quiet;  // the output path still goes to stdout
  // Not a terminal: nothing on stderr.
  RunResult r = run_cli("grid triangulate plane.csv --x east --y north --z value --spacing 0.5 -o g.grd");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

// More than half of the output null: a warning with the count of null nodes, the same for any
// thread count; a grid mostly covered gets none. 1500 × 1500 nodes: the count runs in pieces.
TEST(CliGridding, MostlyNullOutputIsCountedOnAnyThreads) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const std::string text = "x,y,z\n0,0,1\n100,0,2\n0,100,3\n100,100,4\n50,50,5\n";
  write_bytes("c.csv", text.data(), text.size());
  std::string first;
  for (const char* threads : {"1", "3", "0"}) {
    SCOPED_TRACE(threads);
    const RunResult r = run_cli(std::string("--threads ") + threads + " grid triangulate c.csv --spacing 1 --region 0,1499,0,1499 -o t.grd");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto g = io::read_grid("t.grd");
    ASSERT_TRUE(g);
    long long nulls = 0;
    for (float v : g->values) nulls += !(v > kNullThreshold);
    EXPECT_NE(r.err.find(std::to_string(nulls) + " of the 2250000 output nodes"), std::string::npos) << r.err;
    if (first.empty()) first = r.err;
    EXPECT_EQ(r.err, first);
  }
  const RunResult covered = run_cli("grid triangulate c.csv --spacing 1 --region 0,100,0,100 -o c.grd");
  ASSERT_EQ(covered.code, 0) << covered.err;
  EXPECT_EQ(covered.err.find("are null"), std::string::npos) << covered.err;
}

}  // namespace
}  // namespace devarev::test
