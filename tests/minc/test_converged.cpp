// The converged mode of the minimum-curvature gridding: accuracy across a data gap against the
// closed-form surface (where the block solver's stopping rules leave the gap unsettled), planes in
// the plain and the rotated frame, value transform, radius blanking, reproducibility and clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/io.h"
#include "minc/minc.h"
#include "support/test_support.h"

namespace devarev::minc {
namespace {

// The relaxation counter shared by the calls of this file, as a context holds it.
OverRelaxationState& relaxation() {
  static OverRelaxationState s;
  return s;
}

using test::ScopedWorkDir;

constexpr int kN = 120;           // nodes per side, spacing 1, first node at (0, 0)
constexpr double kHole = 24.0;    // radius of the hole at the grid's centre, nodes
constexpr double kCentre = 59.5;

// A smooth surface with wavelengths of 150 to 250 nodes, 30 units of amplitude, on a ramp.
double surface(double x, double y) { return 30.0 * std::sin(x / 24.0 + 0.4) * std::cos(y / 40.0 - 0.3) + 0.2 * x - 0.1 * y; }

// About one point per node, uniform (a fixed LCG), none inside the hole; x, y, z float32.
void write_hole_points(const std::string& path) {
  std::uint32_t state = 2024;
  auto uniform = [&] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0 * (kN - 1);
  };
  std::vector<float> buf;
  while (buf.size() < 3u * kN * kN) {
    const double x = uniform(), y = uniform();
    if (std::hypot(x - kCentre, y - kCentre) < kHole) continue;
    buf.insert(buf.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(surface(x, y))});
  }
  test::write_bytes(path, buf.data(), buf.size() * 4);
}

MincRequest hole_request() {
  MincRequest rq;
  rq.output_name = "out.grd";
  rq.input_name = "pts.bin";
  rq.nx = rq.ny = kN;
  rq.znull = -99999.0f;
  return rq;
}

struct Rms {
  double hole = 0, outside = 0;
};
Rms errors(const io::Grid& g) {
  double sh = 0, so = 0;
  int nh = 0, no = 0;
  for (int j = 1; j <= kN; ++j)
    for (int i = 1; i <= kN; ++i) {
      const double d = g.at(i, j) - surface(i - 1, j - 1);
      if (std::hypot(i - 1 - kCentre, j - 1 - kCentre) < kHole) {
        sh += d * d;
        ++nh;
      } else {
        so += d * d;
        ++no;
      }
    }
  return {std::sqrt(sh / nh), std::sqrt(so / no)};
}

TEST(MincConverged, SettlesARoundHoleWhereTheBlockSolverStopsShort) {
  ScopedWorkDir wd;
  write_hole_points("pts.bin");
  const MincRequest rq = hole_request();

  relaxation().growth_counter = 0;
  ASSERT_EQ(MINC(rq, relaxation()).status, kOk);
  auto literal = io::read_grid("out.grd");
  ASSERT_TRUE(literal);
  ConvergedReport report;
  const MincResult r = minc_converged(rq, {}, &report);
  ASSERT_EQ(r.status, kOk);
  auto conv = io::read_grid("out.grd");
  ASSERT_TRUE(conv);
  ASSERT_EQ(conv->header.nx, kN);
  ASSERT_EQ(conv->header.ny, kN);

  // Minimum curvature cannot know the surface inside the hole; the converged interpolant of this
  // surface misses it by about 0.05 RMS there and by 0.004 in the data region. The block solver's
  // iteration stops while the hole is still off by more than a unit (1.35 and 0.031).
  const Rms e = errors(*conv), el = errors(*literal);
  EXPECT_LT(e.hole, 0.1) << "literal " << el.hole;
  EXPECT_LT(e.outside, 0.008) << "literal " << el.outside;
  EXPECT_GT(el.hole, 1.0);  // the fixture shows the fault of the block solver

  // Every grid of the sequence reached the tolerance; the last one is the output grid.
  ASSERT_GE(report.levels.size(), 3u);
  EXPECT_EQ(report.levels.back().spacing, 1);
  EXPECT_EQ(report.levels.back().columns, kN + 4);
  for (const auto& level : report.levels) EXPECT_FALSE(level.capped) << level.spacing;
  EXPECT_LE(report.levels.back().last_change, report.tolerance);
  EXPECT_FLOAT_EQ(r.zmin, conv->header.zmin);
  EXPECT_FLOAT_EQ(r.zmax, conv->header.zmax);

  // A cap below what the tolerance needs is reported.
  ConvergedOptions capped;
  capped.max_sweeps = 3;
  ASSERT_EQ(minc_converged(rq, capped, &report).status, kOk);
  EXPECT_TRUE(report.levels.back().capped);
  EXPECT_EQ(report.levels.back().sweeps, 3);

  // Byte-identical run to run and for any number of threads (bands of rows pipelined across
  // threads); only the output and the log remain in the directory.
  ASSERT_EQ(minc_converged(rq).status, kOk);
  const auto first = test::read_bytes("out.grd");
  ASSERT_EQ(minc_converged(rq).status, kOk);
  EXPECT_EQ(test::read_bytes("out.grd"), first);
  for (int threads : {1, 2, 3, 7}) {
    ConvergedOptions o;
    o.threads = threads;
    ASSERT_EQ(minc_converged(rq, o).status, kOk);
    EXPECT_EQ(test::read_bytes("out.grd"), first) << threads;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"minc.log", "out.grd", "pts.bin"}));
}

// A grid large enough for several threads per sweep (one per 8192 nodes) and several row pieces
// of the data attachment: the same bytes, sweeps and grids for every thread count. A tenth of the
// points lie exactly halfway between nodes, where the nearest node is decided by the tie rule and a
// row of the finest grid straddles two rows of a coarser one.
TEST(MincConverged, EveryThreadCountGivesTheSameBytesOnAGridOfManyBands) {
  ScopedWorkDir wd;
  constexpr int n = 420;
  std::uint32_t state = 77;
  auto uniform = [&](double scale) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0 * scale;
  };
  std::vector<float> buf;
  for (int k = 0; k < 44000; ++k) {
    double x = uniform(n - 1), y = uniform(n - 1);
    if (k % 10 == 0) {
      x = std::floor(x) + 0.5;
      if (k % 20 == 0) y = std::floor(y) + 0.5;
    }
    buf.insert(buf.end(), {static_cast<float>(x), static_cast<float>(y),
                           static_cast<float>(50.0 * std::sin(x / 40.0) * std::cos(y / 55.0) + 0.1 * x)});
  }
  test::write_bytes("many.bin", buf.data(), buf.size() * 4);
  MincRequest rq;
  rq.output_name = "many.grd";
  rq.input_name = "many.bin";
  rq.nx = rq.ny = n;
  rq.znull = -99999.0f;

  ConvergedReport one;
  ASSERT_EQ(minc_converged(rq, {}, &one).status, kOk);
  const auto first = test::read_bytes("many.grd");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(one.levels.back().spacing, 1);
  for (const auto& level : one.levels) EXPECT_EQ(level.threads, 1) << level.spacing;
  for (int threads : {1, 2, 3, 7}) {
    SCOPED_TRACE(threads);
    ConvergedOptions o;
    o.threads = threads;
    ConvergedReport report;
    ASSERT_EQ(minc_converged(rq, o, &report).status, kOk);
    EXPECT_EQ(test::read_bytes("many.grd"), first);
    ASSERT_EQ(report.levels.size(), one.levels.size());
    for (std::size_t k = 0; k < one.levels.size(); ++k) {
      EXPECT_EQ(report.levels[k].sweeps, one.levels[k].sweeps) << report.levels[k].spacing;
      EXPECT_EQ(report.levels[k].last_change, one.levels[k].last_change) << report.levels[k].spacing;
    }
    // The output grid's sweeps ran on the threads asked for (424² nodes in 26 strips allow thirteen).
    EXPECT_EQ(report.levels.back().threads, threads);
  }
  // The grid handed back in memory (written from the finest grid in pieces of rows) holds the
  // file's values, header and range.
  const auto file = io::read_grid("many.grd");
  ASSERT_TRUE(file);
  for (int threads : {1, 7}) {
    SCOPED_TRACE(threads);
    io::Grid memory;
    rq.result = &memory;
    ConvergedOptions o;
    o.threads = threads;
    const MincResult r = minc_converged(rq, o);
    ASSERT_EQ(r.status, kOk);
    EXPECT_EQ(memory.values, file->values);
    EXPECT_EQ(io::encode_header(memory.header), io::encode_header(file->header));
    EXPECT_TRUE(r.range_set);
    EXPECT_EQ(r.zmin, file->header.zmin);
    EXPECT_EQ(r.zmax, file->header.zmax);
  }
}

// Points handed over in memory are read in pieces of 65536 on several threads: the grid equals that
// of the same points read from the file, with one thread or several. The second half of the points
// repeats the positions of the first with other values, so that a node takes the value read first
// only if the pieces are joined in reading order.
TEST(MincConverged, PointsInMemoryGiveTheBytesOfTheFile) {
  ScopedWorkDir wd;
  std::uint32_t state = 5;
  auto uniform = [&](double scale) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0 * scale;
  };
  constexpr int kHalf = 70000;
  std::vector<float> x, y, z, buf;
  for (int k = 0; k < 2 * kHalf; ++k) {
    // Some points outside the grid, which every road leaves out.
    const double px = k < kHalf ? uniform(130.0) - 5.0 : x[k - kHalf], py = k < kHalf ? uniform(130.0) - 5.0 : y[k - kHalf];
    x.push_back(static_cast<float>(px));
    y.push_back(static_cast<float>(py));
    z.push_back(static_cast<float>(20.0 * std::sin(px / 15.0) + py + (k < kHalf ? 0.0 : 3.0)));
    buf.insert(buf.end(), {x.back(), y.back(), z.back()});
  }
  test::write_bytes("mem.bin", buf.data(), buf.size() * 4);
  MincRequest rq;
  rq.output_name = "file.grd";
  rq.input_name = "mem.bin";
  rq.nx = rq.ny = 120;
  rq.znull = -99999.0f;
  ASSERT_EQ(minc_converged(rq).status, kOk);
  const auto from_file = test::read_bytes("file.grd");
  ASSERT_FALSE(from_file.empty());
  const io::PointArrays arrays{x, y, z};
  rq.points = &arrays;
  rq.output_name = "memory.grd";
  for (int threads : {1, 3, 7}) {
    SCOPED_TRACE(threads);
    ConvergedOptions o;
    o.threads = threads;
    ASSERT_EQ(minc_converged(rq, o).status, kOk);
    EXPECT_EQ(test::read_bytes("memory.grd"), from_file);
  }
}

// Scattered points of z = 2x + 3y + 5 (x, y in map units) over 0..60 × 0..40.
void write_plane_points(const std::string& path, bool exponential) {
  std::uint32_t state = 7;
  auto uniform = [&](double scale) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0 * scale;
  };
  std::vector<float> buf;
  for (int k = 0; k < 900; ++k) {
    const double x = uniform(60.0), y = uniform(40.0), z = 2 * x + 3 * y + 5;
    buf.insert(buf.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(exponential ? std::exp(z / 100) : z)});
  }
  test::write_bytes(path, buf.data(), buf.size() * 4);
}

TEST(MincConverged, PlanesInPlainAndRotatedFramesAndTheLogTransform) {
  ScopedWorkDir wd;
  write_plane_points("plane.bin", false);
  write_plane_points("exp.bin", true);
  struct Case {
    const char* name;
    const char* input;
    float angle;
    std::int32_t ztrans;
    double tolerance;  // on the nodes at least two from the border
    std::int32_t roword;
  } cases[] = {
      {"plain", "plane.bin", 0.0f, 0, 2e-3, 1},
      // Gridded in a frame turned by 30 degrees, resampled bilinearly onto the requested grid.
      {"rotated", "plane.bin", 30.0f, 0, 2e-3, 1},
      // The logarithm of the data is the plane / 100, gridded and taken back by the writer, which
      // stores the last row first.
      {"log", "exp.bin", 0.0f, io::kTransformLog, 1e-4, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MincRequest rq;
    rq.output_name = "p.grd";
    rq.input_name = c.input;
    rq.dx = rq.dy = 2.0f;
    rq.nx = 31;
    rq.ny = 21;
    rq.znull = -99999.0f;
    rq.angle = c.angle;
    rq.ztrans = c.ztrans;
    rq.roword = c.roword;
    ASSERT_EQ(minc_converged(rq).status, kOk);
    auto g = io::read_grid("p.grd");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->header.nx, 31);
    ASSERT_EQ(g->header.ny, 21);
    ASSERT_EQ(g->header.row_order, c.roword);
    // The grid in memory is the file's: values row 1 first, header, range.
    io::Grid memory;
    rq.result = &memory;
    const MincResult r = minc_converged(rq);
    ASSERT_EQ(r.status, kOk);
    EXPECT_EQ(memory.values, g->values);
    EXPECT_EQ(io::encode_header(memory.header), io::encode_header(g->header));
    EXPECT_EQ(r.zmin, g->header.zmin);
    EXPECT_EQ(r.zmax, g->header.zmax);
    for (int j = 3; j <= 19; ++j)
      for (int i = 3; i <= 29; ++i) {
        const double z = 2 * 2.0 * (i - 1) + 3 * 2.0 * (j - 1) + 5;
        const double want = c.ztrans == io::kTransformLog ? std::exp(z / 100) : z;
        ASSERT_NEAR(g->at(i, j), want, c.tolerance * std::fabs(want)) << i << "," << j;
      }
  }
}

TEST(MincConverged, RadiusBlanksNodesFarFromTheDataAndFailuresLeaveNoOutput) {
  ScopedWorkDir wd;
  // Points only left of x = 30 on a 0..60 grid: with a radius of 6 (3 nodes), the nodes right of
  // x = 40 are null, those well inside the data keep values.
  std::uint32_t state = 99;
  auto uniform = [&](double scale) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0 * scale;
  };
  std::vector<float> buf;
  for (int k = 0; k < 600; ++k) {
    const double x = uniform(30.0), y = uniform(40.0);
    buf.insert(buf.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + y)});
  }
  test::write_bytes("left.bin", buf.data(), buf.size() * 4);
  MincRequest rq;
  rq.output_name = "b.grd";
  rq.input_name = "left.bin";
  rq.dx = rq.dy = 2.0f;
  rq.nx = 31;
  rq.ny = 21;
  rq.znull = -99999.0f;
  rq.radius = 6.0f;
  ASSERT_EQ(minc_converged(rq).status, kOk);
  auto g = io::read_grid("b.grd");
  ASSERT_TRUE(g);
  for (int j = 1; j <= 21; ++j) {
    for (int i = 22; i <= 31; ++i) EXPECT_EQ(g->at(i, j), kNull) << i << "," << j;
    if (j > 3 && j < 19) {
      for (int i = 3; i <= 13; ++i) EXPECT_NEAR(g->at(i, j), 2.0 * (i - 1) + 2.0 * (j - 1), 0.05) << i << "," << j;
    }
  }

  // No valid point inside the grid, or no input file: the statuses of MINC and no output.
  rq.output_name = "none.grd";
  rq.x0 = 1000.0f;
  EXPECT_EQ(minc_converged(rq).status, kNoPoints);
  rq.x0 = 0.0f;
  rq.input_name = "missing.bin";
  EXPECT_EQ(minc_converged(rq).status, kNoPoints);
  rq.angle = 30.0f;
  EXPECT_EQ(minc_converged(rq).status, kNoInput);
  EXPECT_FALSE(std::filesystem::exists("none.grd"));
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_NE(entry.path().filename().string().front(), '~') << entry.path();
}

}  // namespace
}  // namespace devarev::minc
