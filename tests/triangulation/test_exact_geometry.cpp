// Geometric tests that single-precision rounding cannot decide: the exact signs and the predicates built
// on them against independent integer references, and meshes of the example survey, lattices and
// near-collinear sets at map coordinates (and relative to their first node) that the rounded tests
// alone could not build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh_check.h"
#include "support/test_support.h"
#include "survey_points.h"
#include "triangulation/sort.h"
#include "triangulation/mesh_internal.h"

namespace tri = devarev::triangulation;
using devarev::test::check_mesh;
using devarev::test::FloatPoints;
using devarev::test::MapPoints;
using devarev::test::MeshFacts;
using devarev::test::MeshView;

namespace {

// The triangulation state shared by the calls of this file, as a context holds it.
tri::TriangulationState& state() {
  static tri::TriangulationState s;
  return s;
}

#ifdef __SIZEOF_INT128__
using Int = __int128;

// v·2^scale as an integer; the test values are chosen so that it is one.
Int scaled(float v, int scale) {
  const double s = std::ldexp(static_cast<double>(v), scale);
  EXPECT_EQ(s, std::floor(s)) << v << " is not a multiple of 2^-" << scale;
  EXPECT_LT(std::fabs(s), 0x1p62);
  return static_cast<Int>(static_cast<std::int64_t>(s));
}

int sign(Int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

struct P {
  float x, y;
};

// References in integers: coordinates scaled by 2^scale, every product formed exactly.
int orientation_reference(P a, P b, P c, int s) {
  const Int ux = scaled(b.x, s) - scaled(a.x, s), uy = scaled(b.y, s) - scaled(a.y, s);
  const Int wx = scaled(c.x, s) - scaled(a.x, s), wy = scaled(c.y, s) - scaled(a.y, s);
  return sign(ux * wy - wx * uy);
}
int dot_reference(P a, P b, P c, int s) {
  const Int ux = scaled(b.x, s) - scaled(a.x, s), uy = scaled(b.y, s) - scaled(a.y, s);
  const Int wx = scaled(c.x, s) - scaled(a.x, s), wy = scaled(c.y, s) - scaled(a.y, s);
  return sign(ux * wx + uy * wy);
}
// The lifted 3 x 3 determinant: positive when d lies strictly inside the circle through the
// counterclockwise triangle (a, b, c). Differences below 2^24 keep every term within 128 bits.
int incircle_reference(P a, P b, P c, P d, int s) {
  const Int dx = scaled(d.x, s), dy = scaled(d.y, s);
  const Int ax = scaled(a.x, s) - dx, ay = scaled(a.y, s) - dy, bx = scaled(b.x, s) - dx, by = scaled(b.y, s) - dy;
  const Int cx = scaled(c.x, s) - dx, cy = scaled(c.y, s) - dy;
  const Int a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
  return sign(ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - by * cx));
}
#endif

// Coordinates on the float32 grid of a frame: UTM magnitudes (x in [2^18, 2^19): steps of 2^-5, y in
// [2^22, 2^23): steps of 2^-1) or a local frame from 60 to 2000 in steps of 2^-16, where differences of
// coordinates of different magnitudes round in single precision.
struct Frame {
  const char* name;
  double x0, y0;
  int scale;  // 2^scale makes every coordinate an integer
};
constexpr Frame kFrames[] = {{"UTM", 500000.0, 6600000.0, 5}, {"relative", 100.0, 60.0, 16}};

[[maybe_unused]] float on_grid(double v, int scale) { return static_cast<float>(std::ldexp(std::nearbyint(std::ldexp(v, scale)), -scale)); }

}  // namespace

// Near-collinear triples and near-cocircular quadruples: the exact signs match the integer references
// always; LSIDE, the forward test and TRFTST built on them agree with the references as well (before,
// the single-precision differences of LSIDE and the rounded swap test got a share of them wrong).
TEST(ExactGeometry, SignsAndPredicatesMatchIntegerReferences) {
#ifndef __SIZEOF_INT128__
  GTEST_SKIP() << "the references need 128-bit integers";
#else
  for (const Frame& f : kFrames) {
    SCOPED_TRACE(f.name);
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> offset(0, 1500), unit(0, 1);
    const auto near = [&](double x, double y) { return P{on_grid(f.x0 + x, f.scale), on_grid(f.y0 + y, f.scale)}; };
    int lside_cases = 0, lside_wrong_sign_of_rounding = 0, swap_cases = 0;
    for (int trial = 0; trial < 20000; ++trial) {
      // c on the line a-b (within the grid step), a few steps either side.
      const double ax = offset(rng), ay = offset(rng), bx = offset(rng), by = offset(rng), t = unit(rng) * 1.4 - 0.2;
      const double step = std::ldexp(1.0, -f.scale);
      const P a = near(ax, ay), b = near(bx, by);
      const P c = near(ax + t * (bx - ax) + step * (static_cast<int>(rng() % 5) - 2), ay + t * (by - ay));
      const int ref = orientation_reference(a, b, c, f.scale);
      ASSERT_EQ(tri::exact::orientation(a.x, a.y, b.x, b.y, c.x, c.y), ref);
      ASSERT_EQ(tri::LSIDE(a.x, a.y, b.x, b.y, c.x, c.y), ref >= 0) << trial;
      ASSERT_EQ(tri::LSIDE(b.x, b.y, a.x, a.y, c.x, c.y), ref <= 0) << trial;
      ++lside_cases;
      // The single-precision form: differences rounded, then exact products.
      const float dx1 = b.x - a.x, dy1 = b.y - a.y, dx2 = c.x - a.x, dy2 = c.y - a.y;
      const bool rounded = static_cast<double>(dx1) * dy2 >= static_cast<double>(dx2) * dy1;
      lside_wrong_sign_of_rounding += rounded != (ref >= 0);
      // Forward of a towards b: c near the perpendicular through a.
      const P d = near(ax - (by - ay) * t + step * (static_cast<int>(rng() % 5) - 2), ay + (bx - ax) * t);
      ASSERT_EQ(tri::exact::dot(a.x, a.y, b.x, b.y, d.x, d.y), dot_reference(a, b, d, f.scale));

      // Four points near one circle, counterclockwise: in1, io1, in2, io2.
      const double cx = 400 + offset(rng) / 3, cy = 400 + offset(rng) / 3, r = 5 + unit(rng) * 200;
      double angle[4];
      for (double& g : angle) g = unit(rng) * 2 * M_PI;
      std::sort(angle, angle + 4);
      // Well separated on the circle, so that the swap tolerance stays far below the terms.
      bool apart = angle[3] - angle[0] < 2 * M_PI - 0.3;
      for (int k = 0; k < 3; ++k) apart = apart && angle[k + 1] - angle[k] > 0.3;
      if (!apart) continue;
      P q[4];
      for (int k = 0; k < 4; ++k) q[k] = near(cx + r * std::cos(angle[k]), cy + r * std::sin(angle[k]));
      if (orientation_reference(q[0], q[1], q[3], f.scale) <= 0 || orientation_reference(q[2], q[3], q[1], f.scale) <= 0 ||
          orientation_reference(q[0], q[1], q[2], f.scale) <= 0 || orientation_reference(q[2], q[3], q[0], f.scale) <= 0)
        continue;  // rounding folded the quadrilateral: not a swap configuration
      const float xs[4] = {q[0].x, q[2].x, q[1].x, q[3].x}, ys[4] = {q[0].y, q[2].y, q[1].y, q[3].y};
      const int inside = incircle_reference(q[0], q[1], q[3], q[2], f.scale);  // in2 in circle (in1, io1, io2)
      ASSERT_EQ(tri::exact::swap_sine(xs, ys), -inside) << trial;
      const tri::Nodes nodes{xs, ys};
      // Nodes 1..4 are in1, in2, io1, io2. The swap tolerance is far below these terms.
      ASSERT_EQ(tri::TRFTST(1, 2, 3, 4, nodes, state()), inside > 0) << trial;
      ++swap_cases;
    }
    EXPECT_EQ(lside_cases, 20000);
    EXPECT_GT(swap_cases, 5000);
    // In the local frame the sets are hard enough that the rounded differences alone get some wrong
    // (at UTM magnitudes the differences of nearby coordinates are exact).
    if (f.scale > 5) {
      EXPECT_GT(lside_wrong_sign_of_rounding, 0);
    }
  }
#endif
}

// Exactly collinear and exactly cocircular configurations, and magnitudes from subnormal to near the
// float32 limit, where a rounded product underflows or overflows.
TEST(ExactGeometry, DegenerateAndExtremeMagnitudes) {
  struct Case {
    const char* name;
    float ax, ay, bx, by, cx, cy;
    int orientation;
  } cases[] = {
      {"collinear at UTM", 500000.0f, 6600000.0f, 500100.0f, 6600050.0f, 500300.0f, 6600150.0f, 0},
      {"one step left at UTM", 500000.0f, 6600000.0f, 500100.0f, 6600050.0f, 500300.0f, 6600150.5f, 1},
      {"one step right at UTM", 500000.0f, 6600000.0f, 500100.0f, 6600050.0f, 500300.03125f, 6600150.0f, -1},
      {"subnormal", 0.0f, 0.0f, 0x1p-149f, 0x1p-148f, 0x1p-148f, 0x1p-147f, 0},
      {"subnormal left", 0.0f, 0.0f, 0x1p-149f, 0x1p-148f, 0x1p-148f, 0x3p-148f, 1},
      {"near the float limit", -3e38f, -3e38f, 0.0f, 0.0f, 3e38f, 3e38f, 0},
      {"near the float limit, left", -3e38f, -3e38f, 0.0f, 0.0f, 3e38f, std::nextafter(3e38f, INFINITY), 1},
      {"tiny against large", 1e-30f, 0.0f, 4096.0f, 1.0f, 8192.0f, 2.0f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tri::exact::orientation(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.orientation);
    EXPECT_EQ(tri::LSIDE(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.orientation >= 0);
    EXPECT_EQ(tri::LSIDE(c.bx, c.by, c.ax, c.ay, c.cx, c.cy), c.orientation <= 0);
  }
  // A square and a 3-4-5 rotated square are cocircular: no swap either way. A point pushed inside by one
  // step of the UTM grid is swapped in, one pushed out is not.
  struct Quad {
    const char* name;
    float x[4], y[4];  // in1, in2, io1, io2
    bool swap;
  } quads[] = {
      {"square", {0, 1, 1, 0}, {0, 1, 0, 1}, false},
      {"rotated square at UTM", {500000, 499999, 500003, 499996}, {6600000, 6600007, 6600004, 6600003}, false},
      {"rotated square, one step in", {500000, 499999.03125f, 500003, 499996}, {6600000, 6600007, 6600004, 6600003}, true},
      {"rotated square, one step out", {500000, 499998.96875f, 500003, 499996}, {6600000, 6600007, 6600004, 6600003}, false},
      {"square near the float limit", {-3e38f, 3e38f, 3e38f, -3e38f}, {-3e38f, 3e38f, -3e38f, 3e38f}, false},
      {"subnormal square, far corner in", {0, 0x1.fp-141f, 0x1p-140f, 0}, {0, 0x1.fp-141f, 0, 0x1p-140f}, true},
  };
  for (const Quad& q : quads) {
    SCOPED_TRACE(q.name);
    const tri::Nodes nodes{q.x, q.y};
    EXPECT_EQ(tri::TRFTST(1, 2, 3, 4, nodes, state()), q.swap);
    EXPECT_EQ(tri::exact::swap_sine(q.x, q.y) < 0, q.swap);
  }
  // Not finite: sign 0, and LSIDE keeps its single-precision form.
  EXPECT_EQ(tri::exact::orientation(NAN, 0, 1, 0, 0, 1), 0);
  EXPECT_FALSE(tri::LSIDE(NAN, 0, 1, 0, 0, 1));
}

namespace {

// Builds the mesh of the given nodes (in their order) and checks it: status, structure (rings, both
// ends of every edge, counterclockwise triangles tiling the hull, 6N-6-2NB entries: the Euler count)
// and the local Delaunay property, exactly in integers where `scale` makes the coordinates integers
// (0: measured in double as a relative intrusion into the circumcircle, against `slack`).
void expect_sound_mesh(FloatPoints f, [[maybe_unused]] int scale, double slack = 1e-9) {
  auto n = static_cast<std::int32_t>(f.x.size());
  std::vector<std::int32_t> adj(6 * f.x.size()), link(6 * f.x.size()), last(f.x.size());
  tri::Adjacency mesh{adj.data(), link.data(), last.data()};
  ASSERT_EQ(tri::TRMESH(n, f.x.data(), f.y.data(), f.z.data(), mesh, state()), tri::kMeshOk);
  const MeshView view{n, f.x.data(), f.y.data(), adj.data(), link.data(), last.data(), mesh.nfree,
                      static_cast<std::int32_t>(adj.size())};
  MeshFacts facts;
  ASSERT_EQ(check_mesh(view, &facts), "");
  // The third vertex of the counterclockwise triangle on each directed edge.
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> third;
  for (const auto& t : facts.triangles)
    for (int e = 0; e < 3; ++e) third[{t[e], t[(e + 1) % 3]}] = t[(e + 2) % 3];
  std::size_t violations = 0, edges = 0;
  double worst = -1;
  for (const auto& t : facts.triangles)
    for (int e = 0; e < 3; ++e) {
      const auto across = third.find({t[(e + 1) % 3], t[e]});
      if (across == third.end()) continue;  // hull edge
      ++edges;
      const std::int32_t d = across->second;
      const auto X = [&](std::int32_t k) { return f.x[static_cast<std::size_t>(k) - 1]; };
      const auto Y = [&](std::int32_t k) { return f.y[static_cast<std::size_t>(k) - 1]; };
#ifdef __SIZEOF_INT128__
      if (scale > 0) {
        const P a{X(t[0]), Y(t[0])}, b{X(t[1]), Y(t[1])}, c{X(t[2]), Y(t[2])}, q{X(d), Y(d)};
        violations += incircle_reference(a, b, c, q, scale) > 0;
        continue;
      }
#endif
      const double ax = X(t[0]), ay = Y(t[0]), bx = X(t[1]) - ax, by = Y(t[1]) - ay, cx = X(t[2]) - ax, cy = Y(t[2]) - ay;
      const double den = 2 * (bx * cy - by * cx);
      const double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / den;
      const double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / den;
      const double r = std::hypot(ux, uy);
      worst = std::max(worst, (r - std::hypot(X(d) - ax - ux, Y(d) - ay - uy)) / r);
    }
  EXPECT_GT(edges, f.x.size());
  EXPECT_EQ(violations, 0u);
  EXPECT_LT(worst, slack);
}

FloatPoints value_ordered(FloatPoints f) {
  std::vector<std::int32_t> order(f.z.size());
  tri::REORDR(3, f.z, f.x, f.y, order);
  return f;
}

}  // namespace

// The demo's survey: about 25 000 samples along flight and tie lines in UTM 33N. Relative to its first
// node in single precision (what the devarev command hands the job) the rounded tests made the
// construction fail (-4) in file and in value order; at map coordinates it must stay sound as well.
TEST(ExactGeometry, ExampleSurveyMeshesInEveryFrameAndOrder) {
#ifndef DEVAREV_EXAMPLE_SURVEY_PATH
  GTEST_SKIP() << "the example survey generator is built with the command";
#else
  devarev::test::ScopedWorkDir wd;
  const MapPoints survey = devarev::test::example_survey();
  ASSERT_GT(survey.x.size(), 24000u);
  const double x0 = *std::min_element(survey.x.begin(), survey.x.end());
  const double y0 = *std::min_element(survey.y.begin(), survey.y.end());
  for (const bool by_value : {false, true}) {
    SCOPED_TRACE(by_value ? "value order" : "file order");
    {
      SCOPED_TRACE("map coordinates");
      const FloatPoints f = devarev::test::in_frame(survey, 0, 0);
      // Steps of 2^-5 in x and 2^-1 in y: exact integer checks.
      expect_sound_mesh(by_value ? value_ordered(f) : f, 5);
    }
    {
      SCOPED_TRACE("relative to the first node");
      const FloatPoints f = devarev::test::in_frame(survey, x0, y0);
      // Coordinates of many magnitudes: the check in double, whose own rounding is near 1e-12.
      expect_sound_mesh(by_value ? value_ordered(f) : f, 0);
    }
  }
#endif
}

// Lattices (axis-aligned and rotated, whose every square is cocircular) and near-collinear flight lines
// at UTM magnitudes, in shuffled order and relative to their first node.
TEST(ExactGeometry, LatticesAndNearCollinearLinesAtUtmMagnitudes) {
  struct Case {
    const char* name;
    MapPoints points;
  } cases[] = {
      {"lattice", devarev::test::utm_lattice(false, 60, 3)},
      {"rotated lattice", devarev::test::utm_lattice(true, 60, 4)},
      {"near-collinear lines", devarev::test::utm_near_collinear(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("map coordinates");
      expect_sound_mesh(devarev::test::in_frame(c.points, 0, 0), 5);
    }
    {
      SCOPED_TRACE("relative to the first point");
      const double x0 = *std::min_element(c.points.x.begin(), c.points.x.end());
      const double y0 = *std::min_element(c.points.y.begin(), c.points.y.end());
      expect_sound_mesh(devarev::test::in_frame(c.points, x0, y0), 0);
    }
  }
}

// 10^6 points on a 2000 x 2000 square with a sum of five Gaussians as values: in order of value the
// triangle search gave up (-4) at the 92 247th point; its first 95 000 points keep the case small.
TEST(ExactGeometry, ValueOrderedRandomPointsBeyondTheFailure) {
  constexpr std::size_t kPoints = 1000000, kKept = 95000;
  std::mt19937 rng(5);
  const auto coordinate = [&] { return static_cast<float>((rng() >> 8) * (2000.0 / 16777216.0)); };
  FloatPoints f;
  f.x.resize(kPoints), f.y.resize(kPoints), f.z.resize(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    f.x[i] = coordinate();
    f.y[i] = coordinate();
    double s = 0;
    for (int k = 0; k < 5; ++k) {
      const double dx = f.x[i] - (300.0 + 350 * k), dy = f.y[i] - (1700.0 - 320 * k);
      s += (k + 1) * std::exp(-(dx * dx + dy * dy) / (2 * 200.0 * 200.0));
    }
    f.z[i] = static_cast<float>(s);
  }
  f = value_ordered(std::move(f));
  f.x.resize(kKept), f.y.resize(kKept), f.z.resize(kKept);
  // Coordinates down to the finest float steps near 0: the check in double.
  expect_sound_mesh(std::move(f), 0);
}
