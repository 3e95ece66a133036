// Filters of the public API against closed-form fields in the map frame: x east, y north, z down,
// azimuths clockwise from north, per map unit, in every domain and both row orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/context_state.h"
#include "io/io.h"
#include "support/test_support.h"
#include "devarev/filters.h"
#include "devarev/status.h"
#include "fields.h"

namespace devarev::test {
namespace {

// A dipole 400 m (8 nodes) deep, off the centre of a 96² grid of 50 m, under a large map origin (UTM
// coordinates): the job must see positions relative to the grid.
const Lattice kGrid{96, 500000, 4000000, 50};
const Sphere kSource{kGrid.x(47) + 130, kGrid.y(47) - 70, 400, 100, 1, 0};

double vertical_field(double x, double y) { return kSource.anomaly(x, y, 90, 0); }
double down(double x, double y) {
  const double h = 0.01;
  return (kSource.anomaly(x, y, 90, 0, h) - kSource.anomaly(x, y, 90, 0, -h)) / (2 * h);
}

const char* order_name(RowOrder o) { return o == RowOrder::south_up ? "south_up" : "north_up"; }
const char* domain_name(Domain d) {
  return d == Domain::space ? "space" : d == Domain::wavenumber ? "wavenumber" : "out_of_core";
}

// The result keeps the input's geometry, order and CRS.
void expect_like(const Grid& got, const Grid& input) {
  EXPECT_TRUE(got.same_nodes(input));
  EXPECT_EQ(got.order, input.order);
  EXPECT_EQ(got.crs, input.crs);
  EXPECT_EQ(got.values.size(), input.values.size());
}

TEST(ApiFilters, DerivativesPointEastNorthAndDownInEveryDomainAndRowOrder) {
  for (Domain domain : {Domain::wavenumber, Domain::space, Domain::wavenumber_out_of_core}) {
    // The spectrum on scratch files needs at least 65536 processing nodes: 240 + margins is 256².
    const Lattice l = domain == Domain::wavenumber_out_of_core ? Lattice{240, kGrid.x0, kGrid.y0, 50} : kGrid;
    const Sphere s{l.x(l.n / 2 - 1) + 130, l.y(l.n / 2 - 1) - 70, 400, 100, 1, 0};
    auto field = [&](double x, double y) { return s.anomaly(x, y, 90, 0); };
    auto dz = [&](double x, double y) {
      return (s.anomaly(x, y, 90, 0, 0.01) - s.anomaly(x, y, 90, 0, -0.01)) / 0.02;
    };
    for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
      SCOPED_TRACE(std::string(domain_name(domain)) + " " + order_name(order));
      Grid t = sample(l, field, order);
      t.crs = "EPSG:32633";
      Context c;
      FilterOptions o;
      o.domain = domain;
      // The wavenumber roads' derivative taper damps the peak over the source (about 4 %); the
      // space operators sized from the spectrum are closer. A wrong sign or axis gives 100 % or more.
      const double bound = domain == Domain::space ? 0.05 : 0.08;
      struct Case {
        const char* what;
        Grid got;
        std::function<double(double, double)> want;
      } cases[] = {
          {"d/dx", derivative_easting(c, t, 1, o), along(field, 90)},
          {"d/dy", derivative_northing(c, t, 1, o), along(field, 0)},
          {"azimuth 30", horizontal_derivative(c, t, 30, 1, o), along(field, 30)},
          {"d/dz", vertical_derivative(c, t, 1, 0, o), dz},
      };
      for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        expect_like(k.got, t);
        EXPECT_LT(relative_rms(k.got, l, 12, k.want), bound);
      }
      EXPECT_EQ(cases[0].got.long_name, "hd(z)");
      // An eastward regional gradient under the anomaly is removed with the edge plane: d/dx is that of
      // the anomaly alone (float32 rounding of the larger values apart).
      Grid ramped = t;
      for (int j = 0; j < l.n; ++j)
        for (int i = 0; i < l.n; ++i) ramped.at(i, j) = static_cast<float>(field(l.x(i), l.y(j)) + 0.05 * (l.x(i) - l.x0));
      const Grid dx_ramped = derivative_easting(c, ramped, 1, o);
      double largest = 0, differ = 0;
      for (std::size_t k = 0; k < t.values.size(); ++k) {
        largest = std::max(largest, std::fabs(static_cast<double>(cases[0].got.values[k])));
        differ = std::max(differ, std::fabs(static_cast<double>(dx_ramped.values[k]) - cases[0].got.values[k]));
      }
      EXPECT_LT(differ, 1e-3 * largest);
    }
  }
}

TEST(ApiFilters, ContinuationAndLevelsMatchTheFieldAtThoseHeights) {
  // A regional plane under the anomaly: it continues unchanged, and the default trend adds it back.
  auto plane = [](double x, double y) { return 500 + 0.004 * (x - kGrid.x0) + 0.002 * (y - kGrid.y0); };
  auto at = [&](double height) {
    return [=](double x, double y) { return plane(x, y) + kSource.anomaly(x, y, 90, 0, -height); };
  };
  for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
    SCOPED_TRACE(order_name(order));
    const Grid t = sample(kGrid, at(0), order);
    Context c;
    const Grid up = upward_continuation(c, t, 100);
    expect_like(up, t);
    EXPECT_LT(relative_rms(up, kGrid, 16, at(100)), 0.002);
    // Downward from 100 m up back to the observation level: the amplified edges leave more.
    const Grid high = sample(kGrid, at(100), order);
    EXPECT_LT(relative_rms(downward_continuation(c, high, 100), kGrid, 16, at(0)), 0.01);
    // Each level is upward_continuation at its height, to the last bit; 300 falls on a step.
    const std::vector<Grid> levels = continuation_levels(c, t, 100, 300, 100);
    ASSERT_EQ(levels.size(), 3u);
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const double h = 100.0 * static_cast<double>(k + 1);
      Context fresh;
      const Grid single = upward_continuation(fresh, t, h);
      expect_like(levels[k], t);
      ASSERT_EQ(levels[k].values, single.values) << h;
      EXPECT_LT(relative_rms(levels[k], kGrid, 16, at(h)), 0.002) << h;
    }
    EXPECT_EQ(continuation_levels(c, t, 100, 250, 100).size(), 2u);
  }
}

TEST(ApiFilters, GradientProductsAreFormedFromTheSameThreeDerivatives) {
  for (Domain domain : {Domain::wavenumber, Domain::space}) {
    SCOPED_TRACE(domain_name(domain));
    const Grid t = sample(kGrid, vertical_field, RowOrder::north_up);
    Context c;
    FilterOptions o;
    o.domain = domain;
    const Grid tx = derivative_easting(c, t, 1, o), ty = derivative_northing(c, t, 1, o);
    const Grid tz = vertical_derivative(c, t, 1, 0, o);
    const Grid total = total_gradient_amplitude(c, t, o), horizontal = horizontal_gradient_amplitude(c, t, o);
    const Grid tl = tilt_angle(c, t, o), th = theta_map(c, t, o);
    EXPECT_EQ(tl.units, "degrees");
    double largest_tilt = -90, smallest_tilt = 90;
    for (std::size_t k = 0; k < t.values.size(); ++k) {
      const double x = tx.values[k], y = ty.values[k], z = tz.values[k];
      const double h = std::hypot(x, y), a = std::sqrt(h * h + z * z);
      ASSERT_NEAR(total.values[k], a, 1e-5 * a + 1e-30) << k;
      ASSERT_NEAR(horizontal.values[k], h, 1e-5 * h + 1e-30) << k;
      ASSERT_NEAR(tl.values[k], std::atan2(z, h) * 180 / kPi, 1e-3) << k;
      ASSERT_NEAR(th.values[k], std::acos(std::min(1.0, h / a)) * 180 / kPi, 1e-2) << k;
      largest_tilt = std::max(largest_tilt, static_cast<double>(tl.values[k]));
      smallest_tilt = std::min(smallest_tilt, static_cast<double>(tl.values[k]));
    }
    // z down: the tilt is positive over the source (the field grows towards it), negative far out.
    const int i = static_cast<int>(std::lround((kSource.x - kGrid.x0) / kGrid.spacing));
    const int j = static_cast<int>(std::lround((kSource.y - kGrid.y0) / kGrid.spacing));
    EXPECT_GT(tl.at(i, j), 80);
    EXPECT_LT(smallest_tilt, -30);
    // Against the closed form.
    auto total_want = [](double x, double y) {
      return std::hypot(along(vertical_field, 90)(x, y), along(vertical_field, 0)(x, y), down(x, y));
    };
    EXPECT_LT(relative_rms(total, kGrid, 12, total_want), 0.08);
  }
}

TEST(ApiFilters, DerivativeStackIsInMapUnitsWithXEast) {
  for (Domain domain : {Domain::wavenumber, Domain::space}) {
    for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
      SCOPED_TRACE(std::string(domain_name(domain)) + " " + order_name(order));
      const Grid t = sample(kGrid, vertical_field, order);
      Context c;
      FilterOptions o;
      o.domain = domain;
      const Derivatives d = derivatives(c, t, o);
      const double bound = domain == Domain::space ? 0.05 : 0.08;
      EXPECT_LT(relative_rms(d.dx, kGrid, 12, along(vertical_field, 90)), bound);
      EXPECT_LT(relative_rms(d.dy, kGrid, 12, along(vertical_field, 0)), bound);
      EXPECT_LT(relative_rms(d.dz, kGrid, 12, down), bound);
      // "input" is the grid as the job filters it: less its edge plane (second differences vanish).
      double curvature = 0, range = 0;
      for (int j = 1; j + 1 < kGrid.n; ++j)
        for (int i = 1; i + 1 < kGrid.n; ++i) {
          auto r = [&](int a, int b) { return static_cast<double>(t.at(a, b)) - d.input.at(a, b); };
          curvature = std::max({curvature, std::fabs(r(i + 1, j) - 2 * r(i, j) + r(i - 1, j)),
                                std::fabs(r(i, j + 1) - 2 * r(i, j) + r(i, j - 1))});
          range = std::max(range, std::fabs(static_cast<double>(t.at(i, j))));
        }
      EXPECT_LT(curvature, 1e-5 * range);
      EXPECT_GT(relative_rms(d.input, kGrid, 0, vertical_field), 1e-3);  // the plane is not zero here
      for (const Grid* g : {&d.dx, &d.dxdz, &d.total_gradient, &d.iz_total_gradient}) expect_like(*g, t);
      for (std::size_t k = 0; k < t.values.size(); ++k)
        ASSERT_EQ(d.total_gradient.values[k],
                  std::sqrt(d.dx.values[k] * d.dx.values[k] + d.dy.values[k] * d.dy.values[k] +
                            d.dz.values[k] * d.dz.values[k]));
    }
  }
}

TEST(ApiFilters, ReductionToThePoleAndItsMirrorImage) {
  auto inclined = [](double x, double y) { return kSource.anomaly(x, y, 60, 25); };
  for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
    SCOPED_TRACE(order_name(order));
    const Grid t = sample(kGrid, inclined, order);
    Context c;
    MagneticDirections right{60, 25, {}, {}}, mirror{60, -25, {}, {}};
    EXPECT_LT(relative_rms(reduction_to_pole(c, t, right), kGrid, 12, vertical_field), 0.02);
    EXPECT_GT(relative_rms(reduction_to_pole(c, t, mirror), kGrid, 12, vertical_field), 0.2);
    // The equator: the field and magnetisation horizontal, pointing north.
    auto equator = [](double x, double y) { return kSource.anomaly(x, y, 0, 0); };
    EXPECT_LT(relative_rms(reduction_to_equator(c, t, right), kGrid, 12, equator), 0.05);
  }
}

TEST(ApiFilters, StabilisedReductionAtLowLatitudeStaysBounded) {
  // A sphere at I = 3°: the exact reduction amplifies components across the declination up to
  // 1/sin²(3°) = 365 times; noise of 0.3 % of the peak then swamps the pole field.
  const Sphere s{kGrid.x(47), kGrid.y(47), 300, 100, 1, 0};
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 1);
  Grid t = sample(kGrid, [&](double x, double y) { return s.anomaly(x, y, 3, 20); });
  double peak = 0;
  for (float v : t.values) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  for (float& v : t.values) v = static_cast<float>(v + 0.003 * peak * noise(rng));
  Context c;
  std::vector<FilterWarning> warnings;
  FilterOptions o;
  o.warning = [&](const FilterWarning& w) { warnings.push_back(w); };
  MagneticDirections d{3, 20, {}, {}};
  auto largest = [](const Grid& g) {
    double m = 0;
    for (float v : g.values) m = std::max(m, std::fabs(static_cast<double>(v)));
    return m;
  };
  const Grid stable = reduction_to_pole(c, t, d, Stabilisation::automatic, o);
  EXPECT_TRUE(warnings.empty());
  EXPECT_LT(largest(stable), 2 * largest(t));
  const Grid exact = reduction_to_pole(c, t, d, Stabilisation::off, o);
  // Against the noise-free pole field: 16 % with the Wiener factor, 114 % without (measured).
  auto pole = [&](double x, double y) { return s.anomaly(x, y, 90, 0); };
  const double stable_error = relative_rms(stable, kGrid, 12, pole), exact_error = relative_rms(exact, kGrid, 12, pole);
  EXPECT_LT(stable_error, 0.25);
  EXPECT_GT(exact_error, 4 * stable_error);
}

TEST(ApiFilters, PseudoGravityIsTheSpheresGravityByPoissonsRelation) {
  const Lattice l{128, 500000, 4000000, 50};
  // ρ/M = 300 kg/m³ per A/m (a body of 2 A/m and 600 kg/m³).
  const Sphere s{l.x(63) + 140, l.y(63) - 90, 500, 150, 2, 600};
  for (auto [inclination, declination] : {std::pair{60.0, 25.0}, std::pair{-35.0, -12.0}}) {
    for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
      SCOPED_TRACE(std::to_string(inclination) + " " + order_name(order));
      const Grid t = sample(l, [&](double x, double y) { return s.anomaly(x, y, inclination, declination); }, order);
      Context c;
      const Grid g = pseudo_gravity(c, t, {inclination, declination, {}, {}}, 300);
      expect_like(g, t);
      EXPECT_EQ(g.units, "mGal");
      auto gravity = [&](double x, double y) { return s.gravity(x, y); };
      // After the means (which no finite grid recovers): within 3 %, at the stated scale.
      EXPECT_LT(relative_rms(g, l, 16, gravity, true), 0.03);
      double gw = 0, ww = 0, mg = 0, mw = 0;
      int n = 0;
      for (int j = 16; j < l.n - 16; ++j)
        for (int i = 16; i < l.n - 16; ++i) mg += g.at(i, j), mw += gravity(l.x(i), l.y(j)), ++n;
      mg /= n, mw /= n;
      for (int j = 16; j < l.n - 16; ++j)
        for (int i = 16; i < l.n - 16; ++i) {
          const double w = gravity(l.x(i), l.y(j)) - mw;
          gw += (g.at(i, j) - mg) * w, ww += w * w;
        }
      EXPECT_NEAR(gw / ww, 1.0, 0.03);
    }
  }
}

TEST(ApiFilters, SpaceDomainWindowFollowsTheSourcesAndWarnsWhenGivenTooNarrow) {
  // The gravity of a point mass 400 m (8 nodes) deep.
  const Sphere s{kSource.x, kSource.y, 400, 100, 0, 1000};
  const Grid g = sample(kGrid, [&](double x, double y) { return s.gravity(x, y); });
  auto dz = [&](double x, double y) { return (s.gravity(x, y, 0.01) - s.gravity(x, y, -0.01)) / 0.02; };
  Context c;
  std::vector<FilterWarning> warnings;
  FilterOptions o;
  o.domain = Domain::space;
  o.warning = [&](const FilterWarning& w) { warnings.push_back(w); };
  EXPECT_LT(relative_rms(vertical_derivative(c, g, 1, 0, o), kGrid, 12, dz), 0.05);
  EXPECT_TRUE(warnings.empty());
  o.window = 21;
  EXPECT_GT(relative_rms(vertical_derivative(c, g, 1, 0, o), kGrid, 12, dz), 0.15);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, FilterWarning::Kind::narrow_window);
  EXPECT_EQ(warnings[0].first, 21);
  const int advised = static_cast<int>(warnings[0].second);
  EXPECT_GT(advised, 21);
  EXPECT_LE(advised, 101);
  o.window = advised;
  EXPECT_LT(relative_rms(vertical_derivative(c, g, 1, 0, o), kGrid, 12, dz), 0.05);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(ApiFilters, FillGivesEveryHoleThePlaneItCutsThrough) {
  auto plane = [](double x, double y) { return 100 + 0.02 * (x - kGrid.x0) - 0.01 * (y - kGrid.y0); };
  for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
    SCOPED_TRACE(order_name(order));
    Grid g = sample(kGrid, plane, order);
    // A round hole of 30 nodes radius, and the first two rows and the last column null (outside the
    // outline of the rows and columns: "inside" leaves them).
    for (int j = 0; j < kGrid.n; ++j)
      for (int i = 0; i < kGrid.n; ++i)
        if (std::hypot(i - 50, j - 48) < 30 || j < 2 || i == kGrid.n - 1) g.at(i, j) = NAN;
    Context c;
    const Grid all = fill_holes(c, g, Holes::all), inside = fill_holes(c, g, Holes::inside);
    expect_like(all, g);
    const double range = 0.02 * 95 * 50 + 0.01 * 95 * 50;
    for (int j = 0; j < kGrid.n; ++j)
      for (int i = 0; i < kGrid.n; ++i) {
        ASSERT_NEAR(all.at(i, j), plane(kGrid.x(i), kGrid.y(j)), 1e-4 * range) << i << " " << j;
        if (!std::isnan(g.at(i, j))) {
          ASSERT_EQ(all.at(i, j), g.at(i, j));  // valid nodes keep their values
        }
        const bool outside = j < 2 || i == kGrid.n - 1;
        ASSERT_EQ(std::isnan(inside.at(i, j)), outside) << i << " " << j;
        if (!outside) {
          ASSERT_EQ(inside.at(i, j), all.at(i, j));
        }
      }
  }
}

TEST(ApiFilters, SpectralSlopeRowsLieAtTheCentresOfTheirWindows) {
  // One spike: only the windows holding it have power. With h = 16 moved by one node, their centres
  // lie from 7.5 nodes before the spike to 7.5 after it on each axis, centred on it.
  const Lattice l{64, 1000, 2000, 10};
  const int is = 29, js = 39;
  for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
    SCOPED_TRACE(order_name(order));
    Grid g = Grid::blank(l.geometry(), order);
    std::fill(g.values.begin(), g.values.end(), 0.0f);
    g.at(is, js) = 100;
    Context c;
    const std::vector<SpectralSlope> rows = spectral_slopes(c, g, 33, 1);
    ASSERT_EQ(rows.size(), 16u * 16u);
    double sx = 0, sy = 0, far = 0;
    for (const SpectralSlope& r : rows) {
      sx += r.x - l.x(is);
      sy += r.y - l.y(js);
      far = std::max({far, std::fabs(r.x - l.x(is)), std::fabs(r.y - l.y(js))});
    }
    EXPECT_NEAR(sx / rows.size(), 0.0, 1e-9);
    EXPECT_NEAR(sy / rows.size(), 0.0, 1e-9);
    EXPECT_NEAR(far, 7.5 * l.spacing, 1e-9);
  }
}

TEST(ApiFilters, TwoContextsRunAtOnceAndReportTheirOwnProgress) {
  const Grid t = sample(kGrid, vertical_field);
  const Grid tmi = sample(kGrid, [](double x, double y) { return kSource.anomaly(x, y, 60, 25); });
  auto first = [&](Context& c) { return derivatives(c, t).total_gradient; };
  auto second = [&](Context& c) {
    FilterOptions o;
    o.domain = Domain::space;
    return reduction_to_pole(c, tmi, {60, 25, {}, {}}, Stabilisation::automatic, o);
  };
  Grid serial[2];
  {
    Context a, b;
    serial[0] = first(a);
    serial[1] = second(b);
  }
  Context a, b;
  std::vector<double> fractions;
  a.set_progress([&](double f) { fractions.push_back(f); });
  Grid parallel[2];
  std::thread one([&] { parallel[0] = first(a); });
  std::thread two([&] { parallel[1] = second(b); });
  one.join();
  two.join();
  EXPECT_EQ(parallel[0].values, serial[0].values);
  EXPECT_EQ(parallel[1].values, serial[1].values);
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST(ApiFilters, JobsKeepToTheirContextsFolder) {
  ScopedWorkDir wd;  // the working directory, which no job of a private context may touch
  const Grid t = sample(kGrid, vertical_field);
  {
    Context c;
    FilterOptions space;
    space.domain = Domain::space;
    vertical_derivative(c, t, 1, 0, space);  // the default window reads the job's power spectrum
    pseudo_gravity(c, t, {60, 25, {}, {}});
    Grid holed = t;
    holed.at(40, 40) = NAN;
    fill_holes(c, holed, Holes::all);
    spectral_slopes(c, t, 33, 8);
    const std::filesystem::path folder = c.scratch_dir();
    EXPECT_TRUE(std::filesystem::exists(folder / "trs.log"));
    EXPECT_TRUE(std::filesystem::exists(folder / "minc.log"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(wd.path()));
  // A folder held by another job is reported, not shared.
  io::DirectoryLock held(wd.path().string());
  Context shared(wd.path());
  try {
    upward_continuation(shared, t, 100);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), -995);
  }
}

TEST(ApiFilters, BadArgumentsThrowBeforeAnyWork) {
  const Grid t = sample(kGrid, vertical_field);
  Grid rect = t;
  rect.dy = 2 * rect.dx;
  Grid short_values = t;
  short_values.values.pop_back();
  Grid empty = t;
  std::fill(empty.values.begin(), empty.values.end(), NAN);
  Context c;
  bool reported = false;
  c.set_progress([&](double) { reported = true; });
  FilterOptions even, space_big;
  even.window = 8;
  space_big.domain = Domain::space;
  space_big.window = 503;
  FilterOptions space, add;
  space.domain = Domain::space;
  add.trend = Trend::add;
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"height 0", [&] { upward_continuation(c, t, 0); }},
      {"depth NaN", [&] { downward_continuation(c, t, NAN); }},
      {"non-square cells", [&] { vertical_derivative(c, rect); }},
      {"values short", [&] { vertical_derivative(c, short_values); }},
      {"every node NaN", [&] { vertical_derivative(c, empty); }},
      {"even window", [&] { vertical_derivative(c, t, 1, 0, even); }},
      {"plane added to a derivative", [&] { vertical_derivative(c, t, 1, 0, add); }},
      {"plane added to the tilt", [&] { tilt_angle(c, t, add); }},
      {"plane added to the stack", [&] { derivatives(c, t, add); }},
      {"space window too large", [&] { vertical_derivative(c, t, 1, 0, space_big); }},
      {"order 0", [&] { vertical_derivative(c, t, 0); }},
      {"azimuth", [&] { horizontal_derivative(c, t, 400); }},
      {"inclination", [&] { reduction_to_pole(c, t, {91, 0, {}, {}}); }},
      {"magnetisation declination", [&] { reduction_to_pole(c, t, {60, 0, {}, 500.0}); }},
      {"stabilised in space", [&] { reduction_to_pole(c, t, {60, 0, {}, {}}, Stabilisation::on, space); }},
      {"density ratio", [&] { pseudo_gravity(c, t, {60, 0, {}, {}}, -1); }},
      {"strike in space", [&] { strike_filter(c, t, 30, 5, space); }},
      {"strike half-width", [&] { strike_filter(c, t, 30, 2); }},
      {"smoothing width", [&] { smooth(c, t, 1); }},
      {"layer thickness", [&] { layer(c, t, 10, 0); }},
      {"residual terms", [&] { residual(c, t, 100, 21); }},
      {"levels reversed", [&] { continuation_levels(c, t, 300, 100, 100); }},
      {"too many levels", [&] { continuation_levels(c, t, 1, 2000, 1); }},
      {"slope window", [&] { spectral_slopes(c, t, 65 - 2, 1); }},
      {"slope step", [&] { spectral_slopes(c, t, 33, 0); }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.status(), -996);
      EXPECT_EQ(e.job(), Job::transform);
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
  EXPECT_FALSE(reported);                          // no job started
  EXPECT_FALSE(c.state().folder_created);          // nor its scratch folder
}

}  // namespace
}  // namespace devarev::test
