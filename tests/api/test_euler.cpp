// Euler deconvolution of the public API: source positions in map units from a field grid and from
// five layers, in both row orders.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devarev/euler.h"
#include "devarev/filters.h"
#include "devarev/status.h"
#include "fields.h"

namespace devarev::test {
namespace {

const Lattice kGrid{96, 700000, 4060000, 50};
const Sphere kSource{kGrid.x(47) + 130, kGrid.y(47) - 70, 400, 100, 1, 0};

double field(double x, double y) { return kSource.anomaly(x, y, 90, 0); }

struct Near {
  int count = 0;
  double x = 0, y = 0, depth = 0;
};
// Mean position of the solutions within `radius` of the source.
Near near_source(const std::vector<EulerSolution>& s, double radius) {
  Near n;
  for (const EulerSolution& e : s)
    if (std::hypot(e.x - kSource.x, e.y - kSource.y) < radius) {
      ++n.count;
      n.x += e.x, n.y += e.y, n.depth += -e.z;
    }
  if (n.count) n.x /= n.count, n.y /= n.count, n.depth /= n.count;
  return n;
}

TEST(ApiEuler, FieldGridGivesTheSpheresPositionAndDepth) {
  for (EulerDerivatives how : {EulerDerivatives::wavenumber, EulerDerivatives::window_operators})
    for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
      const bool wavenumber = how == EulerDerivatives::wavenumber;
      SCOPED_TRACE(std::string(wavenumber ? "wavenumber " : "window operators ") +
                   (order == RowOrder::south_up ? "south_up" : "north_up"));
      const Grid t = sample(kGrid, field, order);
      Context c;
      EulerOptions o;
      o.structural_index = 3;
      o.window = 11;
      o.derivatives = how;
      const std::vector<EulerSolution> s = euler_deconvolution(c, t, o);
      const Near n = near_source(s, 200);
      ASSERT_GT(n.count, 10);
      // A mirrored axis would put the solutions 260 m east or 140 m north of where they lie.
      EXPECT_NEAR(n.x, kSource.x, 25);
      EXPECT_NEAR(n.y, kSource.y, 25);
      // The wavenumber derivatives give the depth to a few percent; the 11-node vertical-derivative
      // operator of the Euler road truncates the anomaly of a source 8 nodes deep (Tz too small, the
      // depth about a quarter too large).
      if (wavenumber) EXPECT_NEAR(n.depth, kSource.depth, 0.05 * kSource.depth);
      else EXPECT_NEAR(n.depth, 1.25 * kSource.depth, 0.05 * kSource.depth);
    }
}

TEST(ApiEuler, ExactLayersGiveTheSourceInMapUnits) {
  const double h = 0.01;
  auto tz = [](double x, double y) {
    return (kSource.anomaly(x, y, 90, 0, 0.01) - kSource.anomaly(x, y, 90, 0, -0.01)) / 0.02;
  };
  for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
    const Grid gx = sample(kGrid, along(field, 90, h), order), gy = sample(kGrid, along(field, 0, h), order);
    const Grid gz = sample(kGrid, tz, order), gt = sample(kGrid, field, order);
    const Grid gh = sample(kGrid, [](double, double) { return 0.0; }, order);
    Context c;
    EulerOptions o;
    o.structural_index = 3;
    o.window = 7;
    o.threshold = 1;
    const std::vector<EulerSolution> s = euler_deconvolution(c, EulerLayers{&gx, &gy, &gz, &gt, &gh}, o);
    // A dipole is homogeneous of degree -3 exactly: every window near it solves to its centre, to the
    // float32 rounding of the layers (and the table's tenth of a map unit).
    int near = 0;
    for (const EulerSolution& e : s)
      if (std::hypot(e.x - kSource.x, e.y - kSource.y) < 150) {
        ++near;
        EXPECT_NEAR(e.x, kSource.x, 1.0);
        EXPECT_NEAR(e.y, kSource.y, 1.0);
        EXPECT_NEAR(-e.z, kSource.depth, 1.0);
      }
    EXPECT_GT(near, 10);
  }
}

TEST(ApiEuler, BadArgumentsThrowBeforeAnyWork) {
  const Grid t = sample(kGrid, field);
  Grid other = t;
  other.x0 += 1;
  Context c;
  auto with = [](auto change) {
    EulerOptions o;
    change(o);
    return o;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"even window", [&] { euler_deconvolution(c, t, with([](EulerOptions& o) { o.window = 8; })); }},
      {"window 23", [&] { euler_deconvolution(c, t, with([](EulerOptions& o) { o.window = 23; })); }},
      {"index 6", [&] { euler_deconvolution(c, t, with([](EulerOptions& o) { o.structural_index = 6; })); }},
      {"step 0", [&] { euler_deconvolution(c, t, with([](EulerOptions& o) { o.step = 0; })); }},
      {"threshold", [&] { euler_deconvolution(c, t, with([](EulerOptions& o) { o.threshold = 0.5; })); }},
      {"missing layer", [&] { euler_deconvolution(c, EulerLayers{&t, &t, &t, &t, nullptr}); }},
      {"layer geometry", [&] { euler_deconvolution(c, EulerLayers{&t, &t, &other, &t, &t}); }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.status(), -996);
      EXPECT_EQ(e.job(), Job::euler);
    }
  }
}

}  // namespace
}  // namespace devarev::test
