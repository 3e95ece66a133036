// The API's jobs give the same bytes for any thread count of their context: every road of the
// gridding, the filters (wavenumber in memory and out of core, space domain), Euler and rotation,
// each at 1, 2, 3 and all hardware threads against one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devarev/euler.h"
#include "devarev/filters.h"
#include "devarev/gridding.h"
#include "devarev/rotation.h"
#include "fields.h"

namespace devarev {
namespace {

// Scattered points of a smooth surface with a few sharp bumps, spread over 0..span.
struct Scatter {
  // Parallel vectors: entry k of each belongs to point k.
  std::vector<double> x, y, z;
  Points points() const { return {x, y, z}; }
};

// Draws points from a generator with a fixed seed, so each run of the test sees the same data.
Scatter scatter(int count, double span) {
  Scatter d;
  std::uint32_t s = 2718281u;
  const auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    s = s * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 give a value from 0 up to, but not including, 1.
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  for (int k = 0; k < count; ++k) {
    // u is drawn before v; swapping the draws would change every point.
    const double u = next() * span, v = next() * span;
    d.x.push_back(u);
    d.y.push_back(v);
    // The waves take at most 20 from 50 and the bump only adds, so z stays at 30 or more and its
    // log exists until the test plants bad values.
    d.z.push_back(50 + 20 * std::sin(u / 17) * std::cos(v / 23) + 30 * std::exp(-((u - 60) * (u - 60) + (v - 90) * (v - 90)) / 40));
  }
  return d;
}

// A magnetic field of three spheres on n × n nodes at 50 m, with a regional slope.
Grid field(int n) {
  const test::Lattice l{n, 1000, 2000, 50};
  // Centres are set as fractions of the grid's width, so they stay inside for any n: with n = 160
  // this one lies at x = 1000 + 2400 = 3400 and y = 2000 + 3200 = 5200.
  const test::Sphere a{1000 + 50 * n * 0.3, 2000 + 50 * n * 0.4, 400, 150, 2};
  const test::Sphere b{1000 + 50 * n * 0.7, 2000 + 50 * n * 0.6, 700, 250, 1};
  const test::Sphere c{1000 + 50 * n * 0.5, 2000 + 50 * n * 0.2, 300, 100, 3};
  return test::sample(l, [&](double x, double y) {
    return a.anomaly(x, y, 60, 25) + b.anomaly(x, y, 60, 25) + c.anomaly(x, y, 60, 25) + 0.002 * x - 0.001 * y;
  });
}

// The bytes of a job's result: values, geometry and row order.
std::string bytes_of(const Grid& g) {
  // Raw bytes are stricter than comparing floats: identical NaNs match, although NaN == NaN is
  // false, and 0 differs from -0.
  std::string out(reinterpret_cast<const char*>(g.values.data()), g.values.size() * sizeof(float));
  // Converting all of it to double gives one array without padding, so no undefined bytes enter
  // the comparison.
  const double geometry[] = {static_cast<double>(g.nx), static_cast<double>(g.ny), g.x0, g.y0, g.dx, g.dy,
                             static_cast<double>(g.order)};
  out.append(reinterpret_cast<const char*>(geometry), sizeof geometry);
  return out;
}

// Joined in the order returned, so levels in a different order count as a difference.
std::string bytes_of(const std::vector<Grid>& grids) {
  std::string out;
  for (const Grid& g : grids) out += bytes_of(g);
  return out;
}

// The solutions' order and number count as well as their values.
std::string bytes_of(const std::vector<EulerSolution>& solutions) {
  return {reinterpret_cast<const char*>(solutions.data()), solutions.size() * sizeof(EulerSolution)};
}

// run returns bytes whatever the job produces, so one loop can compare grids, lists of grids and
// Euler solutions.
struct Job {
  const char* name;
  std::function<std::string(Context&)> run;
};

TEST(ApiThreads, EveryRoadGivesTheSameBytesForAnyThreadCount) {
  const Scatter few = scatter(4000, 299), many = scatter(30000, 399);
  // Enough points and nodes for the points' shift and the result's nulls to run in pieces on the
  // threads: some records not finite, some values a log cannot take (left out of the distance mask).
  Scatter lots = scatter(300000, 399);
  // The three strides and starts differ, so the bad records are spread over the whole input: 301
  // values of -1, 298 NaN abscissas and 297 infinite values.
  for (std::size_t k = 0; k < lots.x.size(); k += 997) lots.z[k] = -1;
  for (std::size_t k = 5; k < lots.x.size(); k += 1009) lots.x[k] = std::nan("");
  for (std::size_t k = 7; k < lots.x.size(); k += 1013) lots.z[k] = HUGE_VAL;
  // 1029 steps of 0.39 reach 401.31, just past the points' span of 399.
  const GridGeometry fine{1030, 1030, 0, 0, 0.39, 0.39, ""};
  const Grid magnetic = field(160);
  Grid holed = magnetic;
  // The hole is 45 by 30 nodes and touches no edge of the 160 x 160 grid.
  for (int j = 40; j < 70; ++j)
    for (int i = 50; i < 95; ++i) holed.at(i, j) = std::nanf("");
  const GridGeometry onto{300, 300, 0, 0, 1, 1, ""};
  const GridGeometry coarse{200, 200, 0, 0, 2, 2, ""};
  FilterOptions out_of_core, space;
  out_of_core.domain = Domain::wavenumber_out_of_core;
  space.domain = Domain::space;
  // The window must be odd; the transform has a status for an even one.
  space.window = 21;
  MagneticDirections steep, shallow;
  steep.inclination = 60, steep.declination = 25;
  shallow.inclination = 15, shallow.declination = 25;
  RotationOptions turn;
  turn.angle = 30;

  // The lambdas hold references to the inputs above, which must therefore outlive this list and
  // stay unchanged between runs.
  const std::vector<Job> jobs = {
      {"minimum curvature, converged",
       [&](Context& c) { return bytes_of(minimum_curvature(c, many.points(), coarse)); }},
      {"minimum curvature, converged, 3e5 points onto 1030 x 1030, log, distance mask",
       [&](Context& c) {
         MinimumCurvatureOptions o;
         o.transform = ValueTransform::log;
         o.max_distance = 1.5;
         return bytes_of(minimum_curvature(c, lots.points(), fine, o));
       }},
      {"minimum curvature, blocks",
       [&](Context& c) {
         // Switches from the converged solution, which the first job gets by default, to the
         // gridding in blocks.
         MinimumCurvatureOptions o;
         o.converged = false;
         return bytes_of(minimum_curvature(c, many.points(), coarse, o));
       }},
      {"triangulation", [&](Context& c) { return bytes_of(triangulate(c, few.points(), onto)); }},
      {"smoothing spline", [&](Context& c) { return bytes_of(smoothing_spline(c, many.points(), coarse)); }},
      {"upward continuation", [&](Context& c) { return bytes_of(upward_continuation(c, magnetic, 100)); }},
      {"upward continuation, out of core",
       [&](Context& c) { return bytes_of(upward_continuation(c, magnetic, 100, out_of_core)); }},
      {"upward continuation, space", [&](Context& c) { return bytes_of(upward_continuation(c, magnetic, 100, space)); }},
      {"continuation levels",
       [&](Context& c) { return bytes_of(continuation_levels(c, magnetic, 50, 250, 100)); }},
      {"vertical derivative, space", [&](Context& c) { return bytes_of(vertical_derivative(c, magnetic, 1, 0, space)); }},
      {"reduction to the pole",
       [&](Context& c) { return bytes_of(reduction_to_pole(c, magnetic, steep)); }},
      {"reduction to the pole, stabilised",
       [&](Context& c) { return bytes_of(reduction_to_pole(c, magnetic, shallow, Stabilisation::on)); }},
      {"total gradient amplitude", [&](Context& c) { return bytes_of(total_gradient_amplitude(c, magnetic)); }},
      {"tilt angle, space", [&](Context& c) { return bytes_of(tilt_angle(c, magnetic, space)); }},
      {"strike filter", [&](Context& c) { return bytes_of(strike_filter(c, magnetic, 30)); }},
      {"smooth, space", [&](Context& c) { return bytes_of(smooth(c, magnetic, 300, false, space)); }},
      {"fill holes, all", [&](Context& c) { return bytes_of(fill_holes(c, holed, Holes::all)); }},
      {"Euler deconvolution",
       [&](Context& c) {
         EulerOptions o;
         o.structural_index = 3;
         return bytes_of(euler_deconvolution(c, magnetic, o));
       }},
      {"rotation by 30 degrees", [&](Context& c) { return bytes_of(rotate(c, magnetic, turn)); }},
  };

  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    std::string one;
    {
      // Each run gets a new Context, so nothing kept from an earlier run can influence the bytes.
      Context c;
      c.set_threads(1);
      one = job.run(c);
    }
    // Two empty results would compare equal and prove nothing. A grid always adds its geometry
    // bytes, so this guards the jobs that return lists, such as Euler with no solutions.
    ASSERT_FALSE(one.empty());
    for (const std::int32_t threads : {2, 3, 0}) {
      Context c;
      c.set_threads(threads);
      const std::string got = job.run(c);
      // Compared inside EXPECT_TRUE, so a mismatch reports the thread count instead of printing
      // megabytes of raw bytes.
      EXPECT_TRUE(got == one) << threads << " threads (0: all) differ from one thread";
    }
  }
}

}  // namespace
}  // namespace devarev
