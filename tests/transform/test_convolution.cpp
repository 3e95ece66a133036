// Space-domain operator design and convolution: closed-form operators and analytic fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "io/io.h"
#include "support/test_support.h"
#include "transform/convolution.h"

namespace {

using namespace devarev;

transform::TransformState& design_state() {
  static transform::TransformState s;
  return s;
}
using transform::FilterVector;

FilterVector filter(float index, std::initializer_list<std::pair<int, float>> settings) {
  FilterVector f;
  f(0) = 1.0f;
  f(6) = index;
  for (auto [i, v] : settings) f(i) = v;
  return f;
}

// A headerless nxe × nye grid file with values f(column, row) (1-based), kept open.
struct GridOnFile {
  io::File file;
  transform::GridFile grid;
  GridOnFile(const std::string& name, std::int64_t nxe, std::int64_t nye,
             const std::function<float(std::int64_t, std::int64_t)>& f)
      : file(io::File::create(name)), grid{&file, nxe, nye} {
    std::vector<float> row(static_cast<std::size_t>(nxe));
    for (std::int64_t r = 1; r <= nye; ++r) {
      for (std::int64_t c = 1; c <= nxe; ++c) row[c - 1] = f(c, r);
      file.write_at((r - 1) * nxe * 4, row.data(), row.size() * 4);
    }
  }
  float at(std::int64_t c, std::int64_t r) {
    float v = 0;
    file.read_at(((r - 1) * grid.nxe + (c - 1)) * 4, &v, 4);
    return v;
  }
};

TEST(SpaceDesign, SmoothingQuadrantOfSideThree) {
  // Before normalisation K(1,1) = 1, K(2,1) = K(1,2) = 0.5, K(2,2) = 1 − sqrt(0.5); the weight of the
  // 3 × 3 operator is S = 1 + 2 + 4·(1 − sqrt(0.5)) = 4.1715729.
  const double s = 3.0 + 4.0 * (1.0 - std::sqrt(0.5));
  std::vector<float> k;
  ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, 3, 3, k, filter(100, {{2, 0.0f}, {3, 2.0f}}), nullptr), 0);
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(design_state().design.m1, 2);
  EXPECT_EQ(design_state().design.m2, 2);
  // float32 arithmetic on values near 0.2: a few ulps (1e-7) of error.
  EXPECT_NEAR(k[0], 1.0 / s, 3e-7);
  EXPECT_NEAR(k[1], 0.5 / s, 3e-7);
  EXPECT_NEAR(k[2], 0.5 / s, 3e-7);
  EXPECT_NEAR(k[3], (1.0 - std::sqrt(0.5)) / s, 3e-7);
  EXPECT_NEAR(k[0] + 2 * k[1] + 2 * k[2] + 4 * k[3], 1.0, 1e-6);

  ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, 3, 3, k, filter(100, {{2, 1.0f}, {3, 2.0f}}), nullptr), 0);  // high-pass
  EXPECT_NEAR(k[0], 1.0 - 1.0 / s, 3e-7);
  EXPECT_NEAR(k[3], -(1.0 - std::sqrt(0.5)) / s, 3e-7);
}

TEST(SpaceDesign, StatusesOfTheDesigns) {
  struct Case {
    float index;
    int n;
    int status;
  };
  const Case cases[] = {{115, 5, -3002}, {150, 5, -3002}, {108, 5, -3002}, {99, 5, -3001},
                        {200, 5, 1},     {213, 5, 1},     {101, 503, -1003}, {101, 21, 0}, {204, 503, -1003}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    std::vector<float> k;
    EXPECT_EQ(transform::CLCFLT(design_state(), 1, 1, c.n, c.n, k, filter(c.index, {{1, 1.0f}, {3, 1.0f}}), nullptr), c.status);
  }
  // Without a response the asymmetric operator is the identity.
  std::vector<float> k;
  ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, 3, 3, k, filter(200, {}), nullptr), 1);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(k[i], i == 4 ? 1.0 : 0.0, 1e-7) << i;
}

TEST(SpaceDesign, AsymmetricDerivativeOfSideThreeAndItsLogLines) {
  // d/dx of order 1 (azimuth 90): the band-limited derivative (-1)^(a+1)/a under a Hann taper over
  // the half-width (weight 1/2 at offset ±1) is the central difference (-1/2, 0, 1/2).
  test::ScopedWorkDir wd;
  std::vector<float> k;
  {
    io::LogFile log = io::LogFile::create("trs.log");
    ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, 3, 3, k, filter(204, {{1, 0.0f}, {3, 1.0f}, {5, 90.0f}}), &log), 0);
  }
  const double expected[9] = {0, 0, 0, -0.5, 0, 0.5, 0, 0, 0};
  // The lattice of 255 points leaves (π/255)²/6 = 2.5e-5 of aliasing; the zeros come out near 1e-7.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(k[i], expected[i], 5e-5) << i;
  const auto lines = test::file_lines("trs.log");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Filter coefficients:\r\n");
  EXPECT_EQ(lines[1], "    0.0000    0.0000    0.0000\r\n");  // j = 3 first
  EXPECT_EQ(lines[2], "   -0.5000    0.0000    0.5000\r\n");
  EXPECT_EQ(lines[3], "    0.0000    0.0000    0.0000\r\n");
  EXPECT_EQ(lines[4], "\r\n");

  // Slid over f = x, the operator gives the slope 1 in the interior; the first and last column and row are null.
  GridOnFile g("ramp.tmp", 6, 5, [](std::int64_t col, std::int64_t) { return static_cast<float>(col); });
  ASSERT_TRUE(transform::ASYMM(k, 3, 3, kNull, g.grid, g.grid));
  for (std::int64_t r = 1; r <= 5; ++r)
    for (std::int64_t col = 1; col <= 6; ++col) {
      const bool border = r == 1 || r == 5 || col == 1 || col == 6;
      if (border)
        EXPECT_EQ(g.at(col, r), kNull);
      else
        EXPECT_NEAR(g.at(col, r), 1.0, 1e-4);
    }
}

TEST(SpaceDesign, RampsGiveTheSlopeAlongTheNamedDirection) {
  // A plane f = 3·x - 2·y (x along the columns, y up the rows: row r is y = -r) through the 21-node
  // operators: d/dx (FPAR(5) = 90) gives 3, d/dy (FPAR(5) = 0) gives -2, the second derivatives 0.
  // The operator sampled on its own lattice had a first moment of -0.57: a ramp changed sign.
  test::ScopedWorkDir wd;
  struct Case {
    const char* what;
    float index, direction, expected;
  };
  const Case cases[] = {{"d/dx", 204, 90, 3.0f}, {"d/dy", 204, 0, -2.0f}, {"azimuth 30", 204, 30, 0.5f * 3.0f - 0.8660254f * 2.0f},
                        {"d2/dxdy", 208, 0, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> k;
    ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, 21, 21, k, filter(c.index, {{1, 0.0f}, {3, 1.0f}, {5, c.direction}}), nullptr), 0);
    GridOnFile g("plane.tmp", 40, 36, [](std::int64_t col, std::int64_t r) { return static_cast<float>(3.0 * col + 2.0 * r); });
    ASSERT_TRUE(transform::ASYMM(k, 21, 21, kNull, g.grid, g.grid));
    for (std::int64_t r = 11; r <= 26; r += 5)
      for (std::int64_t col = 11; col <= 30; col += 3)
        // Values up to 180 through 441 float coefficients: about 1e-4 of rounding.
        EXPECT_NEAR(g.at(col, r), c.expected, 2e-3) << col << "," << r;
  }
}

TEST(SpaceConvolution, ConstantGridThroughLowPassAndFlatThetaMap) {
  test::ScopedWorkDir wd;
  const int n = 5, h = 2;
  struct Case {
    float index;
    float expected;
  };
  // Low-pass keeps the constant (weight 1); theta of a field without gradient is 0 (A = 0 or the
  // horizontal part is exactly 0).
  for (const Case c : {Case{100, 3.5f}, Case{109, 0.0f}}) {
    SCOPED_TRACE(c.index);
    std::vector<float> k;
    const FilterVector f = filter(c.index, {{2, 0.0f}, {3, c.index == 100 ? 2.0f : 1.0f}, {4, 0.0f}});
    ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, n, n, k, f, nullptr), 0);
    GridOnFile g("flat.tmp", 12, 10, [](std::int64_t, std::int64_t) { return 3.5f; });
    const auto& d = design_state().design;
    ASSERT_TRUE(transform::SYMM(static_cast<int>(c.index), k, d.m1, d.m2, 1, 1, kNull, g.grid, g.grid));
    for (std::int64_t r = 1; r <= 10; ++r)
      for (std::int64_t col = 1; col <= 12; ++col) {
        const bool border = r <= h || r > 10 - h || col <= h || col > 12 - h;
        if (border)
          EXPECT_EQ(g.at(col, r), kNull) << col << "," << r;
        else if (c.index == 109)
          EXPECT_EQ(g.at(col, r), 0.0f);
        else
          EXPECT_NEAR(g.at(col, r), c.expected, 4e-6);  // 25 float products summed: a few ulps of 3.5
      }
  }
}

}  // namespace

namespace {

// Vertical attraction of a point mass at depth h (grid units) below (x0, y0), and its downward derivative.
double sphere_gz(double x, double y, double x0, double y0, double h) {
  const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0) + h * h;
  return 1.0e4 * h / (r2 * std::sqrt(r2));
}
double sphere_gzz(double x, double y, double x0, double y0, double h) {
  const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0) + h * h, r = std::sqrt(r2);
  return 1.0e4 * (3 * h * h / (r2 * r2 * r) - 1 / (r2 * r));
}

TEST(SpaceConvolution, VerticalDerivativeAndContinuationMatchAnalyticFields) {
  test::ScopedWorkDir wd;
  const std::int64_t size = 96;
  const double x0 = 48.3, y0 = 47.6, h = 2.0;
  struct Case {
    const char* what;
    float index;
    FilterVector fpar;
    std::function<double(double, double)> expected;
    double tolerance;
  };
  const Case cases[] = {
      // A 21 × 21 operator is a truncated kernel: the parts of the true kernels beyond 10 nodes are
      // folded back by the sampled design. For the derivative that leaves a few percent of RMS error.
      {"vertical derivative", 102, filter(102, {{1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 0.0f}}),
       [&](double x, double y) { return sphere_gzz(x, y, x0, y0, h); }, 0.05},
      {"continuation up 2", 101, filter(101, {{1, 2.0f}}),
       // The continuation (Poisson) kernel decays only as 1/r³: for a lift of 2 nodes about
       // 2/sqrt(10² + 2²) = 20 % of its weight lies beyond the operator, giving about 11 % RMS error.
       [&](double x, double y) { return sphere_gz(x, y, x0, y0, h + 2); }, 0.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> k;
    ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, 21, 21, k, c.fpar, nullptr), 0);
    GridOnFile g("field.tmp", size, size, [&](std::int64_t col, std::int64_t r) {
      return static_cast<float>(sphere_gz(col - 1.0, r - 1.0, x0, y0, h));
    });
    const auto& d = design_state().design;
    ASSERT_TRUE(transform::SYMM(static_cast<int>(c.index), k, d.m1, d.m2, 1, 1, kNull, g.grid, g.grid));
    double err2 = 0, ref2 = 0;
    for (std::int64_t r = 25; r <= size - 24; ++r)
      for (std::int64_t col = 25; col <= size - 24; ++col) {
        const double e = c.expected(col - 1.0, r - 1.0);
        err2 += (g.at(col, r) - e) * (g.at(col, r) - e);
        ref2 += e * e;
      }
    EXPECT_LT(std::sqrt(err2 / ref2), c.tolerance);
  }
}

}  // namespace

namespace {

TEST(SpaceConvolution, LatticeFrequencyIsScaledByTheSampledResponse) {
  // A cosine with a whole number of periods across the 21-node operator is an eigenfunction of the
  // designed operator: the output is the input times the response sampled at that wavenumber.
  test::ScopedWorkDir wd;
  const int n = 21;
  const double fx = 3.0 / n, fy = 2.0 / n;
  struct Case {
    const char* what;
    FilterVector fpar;
    double response;
  };
  const Case cases[] = {
      {"vertical derivative", filter(102, {{1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 0.0f}}),
       2 * M_PI * std::sqrt(fx * fx + fy * fy)},
      {"continuation", filter(101, {{1, 1.5f}}), std::exp(-1.5 * 2 * M_PI * std::sqrt(fx * fx + fy * fy))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> k;
    ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, n, n, k, c.fpar, nullptr), 0);
    auto wave = [&](double col, double r) { return std::cos(2 * M_PI * (fx * col + fy * r) + 0.3); };
    GridOnFile g("wave.tmp", 50, 40, [&](std::int64_t col, std::int64_t r) { return static_cast<float>(wave(col, r)); });
    const auto& d = design_state().design;
    ASSERT_TRUE(transform::SYMM(static_cast<int>(std::lround(c.fpar(6))), k, d.m1, d.m2, 1, 1, kNull, g.grid, g.grid));
    for (std::int64_t r = 11; r <= 30; ++r)
      for (std::int64_t col = 11; col <= 40; ++col)
        // float32 coefficients and sums over 441 terms: about 1e-5 of the unit amplitude.
        ASSERT_NEAR(g.at(col, r), c.response * wave(col, r), 2e-5) << col << "," << r;
  }
}

}  // namespace

namespace {

// Closed forms in grid units for a point mass at depth h below (x0, y0), z down, observed at z = 0:
// g = h/R³ and its derivatives; the total-field anomaly of a dipole along the field (I, D).
struct PointMass {
  double x0, y0, h;
  double r2(double x, double y) const { return (x - x0) * (x - x0) + (y - y0) * (y - y0) + h * h; }
  double g(double x, double y) const { return 1e3 * h / std::pow(r2(x, y), 1.5); }
  double gx(double x, double y) const { return -3e3 * (x - x0) * h / std::pow(r2(x, y), 2.5); }
  double gy(double x, double y) const { return -3e3 * (y - y0) * h / std::pow(r2(x, y), 2.5); }
  double gxz(double x, double y) const {
    return 1e3 * (x - x0) * (3 / std::pow(r2(x, y), 2.5) - 15 * h * h / std::pow(r2(x, y), 3.5));
  }
  double gyz(double x, double y) const {
    return 1e3 * (y - y0) * (3 / std::pow(r2(x, y), 2.5) - 15 * h * h / std::pow(r2(x, y), 3.5));
  }
  double gxy(double x, double y) const { return 15e3 * (x - x0) * (y - y0) * h / std::pow(r2(x, y), 3.5); }
  double anomaly(double x, double y, double inclination, double declination) const {
    const double i = inclination * M_PI / 180, d = declination * M_PI / 180;
    const double f[3] = {std::cos(i) * std::sin(d), std::cos(i) * std::cos(d), std::sin(i)};  // east, north, down
    const double r[3] = {x - x0, y - y0, -h};
    const double len = std::sqrt(r2(x, y));
    const double mr = (f[0] * r[0] + f[1] * r[1] + f[2] * r[2]) / len;
    double t = 0;
    for (int k = 0; k < 3; ++k) t += f[k] * (3 * mr * r[k] / len - f[k]);
    return 1e3 * t / (len * len * len);
  }
};

TEST(SpaceConvolution, FirstOrderOperatorsMatchClosedFormFields) {
  // The asymmetric operators slid over closed-form fields (x along the columns, y up the rows), compared
  // over the nodes whose window lies inside the grid. Before the finer design lattice and the tapers,
  // at 21 nodes: d/dx 48 %, d2/dxdz 267 %, d2/dxdy 53 %; at 61 nodes: reduction to the equator 11 %.
  test::ScopedWorkDir wd;
  const std::int64_t size = 128;
  const PointMass s{64.3, -63.6, 4.0}, shallow{64.3, -63.6, 2.0};
  struct Case {
    const char* what;
    float index;
    int n;
    std::initializer_list<std::pair<int, float>> settings;
    std::function<double(double, double)> input, expected;
    double tolerance;
    bool demean = false;  // compared less their means (a vertical integral's constant is not in the data)
  };
  auto g = [&](double x, double y) { return s.g(x, y); };
  auto inclined = [&](double x, double y) { return s.anomaly(x, y, 60, 25); };
  auto pole = [&](double x, double y) { return s.anomaly(x, y, 90, 0); };
  const std::initializer_list<std::pair<int, float>> field = {{1, 25.0f}, {2, 60.0f}, {3, 25.0f}, {4, 60.0f}, {5, 0.0f}};
  const Case cases[] = {
      // Polynomial responses: measured 0.04 %, 0.05 %, 0.05 % and 0.1 %.
      {"d/dx", 204, 21, {{1, 0.0f}, {3, 1.0f}, {5, 90.0f}}, g, [&](double x, double y) { return s.gx(x, y); }, 0.003},
      {"d/dy", 204, 21, {{1, 0.0f}, {3, 1.0f}, {5, 0.0f}}, g, [&](double x, double y) { return s.gy(x, y); }, 0.003},
      {"azimuth 30", 204, 21, {{1, 0.0f}, {3, 1.0f}, {5, 30.0f}}, g,
       [&](double x, double y) { return 0.5 * s.gx(x, y) + std::sqrt(0.75) * s.gy(x, y); }, 0.003},
      {"d2/dxdy", 208, 21, {{1, 0.0f}, {3, 1.0f}, {5, 0.0f}}, g, [&](double x, double y) { return s.gxy(x, y); }, 0.005},
      // Order 2 (d2/dx2 = -g_yy - g_zz): the Hann smoothing alone would add a constant to fx² (40 %
      // error); with the moments set, 0.03 % measured.
      {"d2/dx2", 204, 21, {{1, 0.0f}, {3, 2.0f}, {5, 90.0f}}, g,
       [&](double x, double y) { return 1e3 * (15 * (x - s.x0) * (x - s.x0) * s.h / std::pow(s.r2(x, y), 3.5) - 3 * s.h / std::pow(s.r2(x, y), 2.5)); },
       0.005},
      // The |k| factor has a cusp at the origin that a 21-node operator rounds: 2.2 % measured.
      {"d2/dxdz", 206, 21, {{1, 0.0f}, {3, 1.0f}, {5, 90.0f}}, g, [&](double x, double y) { return s.gxz(x, y); }, 0.04},
      {"d2/dydz", 207, 21, {{1, 0.0f}, {3, 1.0f}, {5, 0.0f}}, g, [&](double x, double y) { return s.gyz(x, y); }, 0.04},
      // Responses that depend on the direction of k only have kernels falling as 1/r²: the field
      // beyond the window is lost, so they need windows wider than the anomaly (at 61 nodes 2.2 %,
      // 2.8 % and 1.9 % measured). Up to 41 nodes the operators are fitted to the response under the
      // spectrum of sources a tenth of the window deep: at 21 nodes on a source 2 nodes deep 4.6 %,
      // 6.4 %, 6.0 % and 6.2 % (the roll-off and truncation before: 8.3 %, 8.6 %, 10 % and 11 %); at
      // 33 nodes on the source 4 deep 4.5 % and 4.7 % (5.5 % and 5.7 %).
      {"reduction to the pole", 201, 61, field, inclined, pole, 0.04},
      {"reduction to the pole, 21 nodes, shallow", 201, 21, field,
       [&](double x, double y) { return shallow.anomaly(x, y, 60, 25); }, [&](double x, double y) { return shallow.anomaly(x, y, 90, 0); }, 0.05},
      {"reduction to the pole, 33 nodes", 201, 33, field, inclined, pole, 0.05},
      {"reduction to the equator, 21 nodes, shallow", 202, 21, field, [&](double x, double y) { return shallow.anomaly(x, y, 60, 25); },
       [&](double x, double y) { return shallow.anomaly(x, y, 0, 0); }, 0.07},
      {"izdx, 21 nodes, shallow", 209, 21, {{1, 0.0f}, {3, 1.0f}, {5, 90.0f}}, [&](double x, double y) { return shallow.anomaly(x, y, 90, 0); },
       [&](double x, double y) { return shallow.gx(x, y); }, 0.07},
      {"izdy, 21 nodes, shallow", 210, 21, {{1, 0.0f}, {3, 1.0f}, {5, 0.0f}}, [&](double x, double y) { return shallow.anomaly(x, y, 90, 0); },
       [&](double x, double y) { return shallow.gy(x, y); }, 0.07},
      {"izdx, 33 nodes", 209, 33, {{1, 0.0f}, {3, 1.0f}, {5, 90.0f}}, pole, [&](double x, double y) { return s.gx(x, y); }, 0.05},
      // The vertical integral (1/|k|, a kernel falling as 1/r) of the pole field is g: 22 % at 21
      // nodes and 8.4 % at 41 less the means (27 % and 18 % before the fit).
      {"pseudo-gravity, 21 nodes", 203, 21, {{1, 0.0f}, {2, 90.0f}, {3, 0.0f}, {4, 90.0f}, {5, 0.0f}}, pole, g, 0.25, true},
      {"pseudo-gravity, 41 nodes", 203, 41, {{1, 0.0f}, {2, 90.0f}, {3, 0.0f}, {4, 90.0f}, {5, 0.0f}}, pole, g, 0.10, true},
      {"reduction to the equator", 202, 61, field, inclined, [&](double x, double y) { return s.anomaly(x, y, 0, 0); }, 0.05},
      // The vertical integral of the pole anomaly is g: its x derivative is g_x.
      {"izdx", 209, 61, {{1, 0.0f}, {3, 1.0f}, {5, 90.0f}}, pole, [&](double x, double y) { return s.gx(x, y); }, 0.04},
      {"izdy", 210, 61, {{1, 0.0f}, {3, 1.0f}, {5, 0.0f}}, pole, [&](double x, double y) { return s.gy(x, y); }, 0.04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FilterVector f = filter(c.index, {});
    for (auto [i, v] : c.settings) f(i) = v;
    std::vector<float> k;
    ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, c.n, c.n, k, f, nullptr), 0);
    GridOnFile grid("field.tmp", size, size,
                    [&](std::int64_t col, std::int64_t r) { return static_cast<float>(c.input(col, -r)); });
    ASSERT_TRUE(transform::ASYMM(k, c.n, c.n, kNull, grid.grid, grid.grid));
    const std::int64_t h = (c.n - 1) / 2;
    double got_mean = 0, want_mean = 0, count = 0;
    for (std::int64_t r = h + 1; r <= size - h; ++r)
      for (std::int64_t col = h + 1; col <= size - h; ++col) {
        got_mean += grid.at(col, r);
        want_mean += c.expected(col, -r);
        count += 1;
      }
    if (!c.demean) got_mean = want_mean = 0;
    double err2 = 0, ref2 = 0;
    for (std::int64_t r = h + 1; r <= size - h; ++r)
      for (std::int64_t col = h + 1; col <= size - h; ++col) {
        const double e = c.expected(col, -r) - want_mean / count, d = grid.at(col, r) - got_mean / count - e;
        err2 += d * d;
        ref2 += e * e;
      }
    EXPECT_LT(std::sqrt(err2 / ref2), c.tolerance);
  }
}

// Rows go through in bands of input read at once and output formed on several threads, in place
// (output = input) or to another file: every band size and thread count (band 0: the input read
// whole, the chunks written as they are formed) gives the bytes of one band row at a time on one
// thread, for the symmetric (gradient products too) and the full operators. Over
// work grids in memory (rows formed in chunks straight from the input, in place each chunk moved in
// once its readers are done) every chunk size and thread count gives those bytes too.
TEST(SpaceConvolution, BandsAndThreadsGiveTheSameBytes) {
  test::ScopedWorkDir wd;
  auto field = [](std::int64_t c, std::int64_t r) {
    return static_cast<float>(std::sin(0.37 * c) * std::cos(0.23 * r) + 0.01 * c * r);
  };
  const std::int64_t nxe = 47, nye = 61;
  auto bytes = [&](const std::string& name) { return test::read_bytes(name); };
  struct Case {
    float index;
    int side;
  };
  for (const Case c : {Case{102, 9}, Case{106, 7}, Case{204, 11}}) {
    SCOPED_TRACE(c.index);
    std::vector<float> k;
    const FilterVector f = filter(c.index, {{1, 0.0f}, {3, 1.0f}, {5, 30.0f}});
    ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, c.side, c.side, k, f, nullptr), 0);
    const auto d = design_state().design;
    auto run = [&](const std::string& name, bool in_place, std::int32_t threads, std::int64_t band) {
      GridOnFile in(name + ".in", nxe, nye, field);
      GridOnFile other(name, nxe, nye, [](std::int64_t, std::int64_t) { return 0.0f; });
      const transform::GridFile& out = in_place ? in.grid : other.grid;
      const bool ok = c.index < 200 ? transform::SYMM(static_cast<int>(c.index), k, d.m1, d.m2, 1, 1, kNull, in.grid, out, threads, band)
                                    : transform::ASYMM(k, c.side, c.side, kNull, in.grid, out, threads, band);
      EXPECT_TRUE(ok);
      return bytes(in_place ? name + ".in" : name);
    };
    const auto reference = run("ref", false, 1, 1);
    for (bool in_place : {false, true})
      for (std::int32_t threads : {1, 3, 8})  // 8: the transfers in two slices
        for (std::int64_t band : {1, 2, 5, 64, 0}) {
          SCOPED_TRACE(testing::Message() << "in place " << in_place << ", " << threads << " threads, band " << band);
          EXPECT_EQ(run("out", in_place, threads, band), reference);
        }
    auto in_memory = [&](bool in_place, std::int32_t threads, std::int64_t chunk) {
      std::vector<float> a(static_cast<std::size_t>(nxe * nye)), b(a.size(), 0.0f);
      for (std::int64_t r = 1; r <= nye; ++r)
        for (std::int64_t col = 1; col <= nxe; ++col) a[static_cast<std::size_t>((r - 1) * nxe + col - 1)] = field(col, r);
      extension::WorkGrid ga(a, nxe, nye), gb(b, nxe, nye);
      const transform::GridFile in{nullptr, nxe, nye, &ga}, other{nullptr, nxe, nye, &gb};
      const transform::GridFile& out = in_place ? in : other;
      const bool ok = c.index < 200 ? transform::SYMM(static_cast<int>(c.index), k, d.m1, d.m2, 1, 1, kNull, in, out, threads, chunk)
                                    : transform::ASYMM(k, c.side, c.side, kNull, in, out, threads, chunk);
      EXPECT_TRUE(ok);
      const std::vector<float>& v = in_place ? a : b;
      const auto* p = reinterpret_cast<const unsigned char*>(v.data());
      return std::vector<unsigned char>(p, p + v.size() * 4);
    };
    for (bool in_place : {false, true})
      for (std::int32_t threads : {1, 3, 8})
        for (std::int64_t chunk : {1, 2, 3, 7, 64, 0}) {  // chunks shorter and longer than the reach
          SCOPED_TRACE(testing::Message() << "in memory, in place " << in_place << ", " << threads << " threads, chunk " << chunk);
          EXPECT_EQ(in_memory(in_place, threads, chunk), reference);
        }
  }
}

// The input of a grid file is read into the caller's array kept from one call to the next: a call must
// form its rows from its own input only, whatever an earlier call (other values, a smaller or a larger
// grid) left there, and calls at the same time with arrays of their own (or none) must not meet. Each
// run is compared with the bytes of one band row at a time on one thread.
TEST(SpaceConvolution, SuccessiveAndConcurrentCallsKeepTheirOwnInput) {
  test::ScopedWorkDir wd;
  struct Grid {
    std::int64_t nxe, nye;
    double phase;
  };
  const Grid grids[] = {{47, 61, 0.0}, {53, 83, 1.3}, {31, 40, 2.1}};
  auto field = [](double phase) {
    return [phase](std::int64_t c, std::int64_t r) {
      return static_cast<float>(std::sin(0.31 * c + phase) * std::cos(0.17 * r - phase) + 0.02 * (c - r) * phase);
    };
  };
  for (const float index : {102.0f, 204.0f}) {
    SCOPED_TRACE(index);
    const int side = index < 200 ? 9 : 11;
    std::vector<float> k;
    ASSERT_EQ(transform::CLCFLT(design_state(), 1, 1, side, side, k, filter(index, {{1, 0.0f}, {3, 1.0f}, {5, 30.0f}}), nullptr), 0);
    const auto d = design_state().design;
    auto run = [&](const std::string& name, const Grid& g, std::int32_t threads, std::int64_t band,
                   transform::KeptArray* kept) {
      GridOnFile in(name, g.nxe, g.nye, field(g.phase));
      const bool ok = index < 200 ? transform::SYMM(static_cast<int>(index), k, d.m1, d.m2, 1, 1, kNull, in.grid, in.grid,
                                                    threads, band, kept)
                                  : transform::ASYMM(k, side, side, kNull, in.grid, in.grid, threads, band, kept);
      return ok ? test::read_bytes(name) : std::vector<unsigned char>();
    };
    std::vector<std::vector<unsigned char>> reference;
    for (const Grid& g : grids) reference.push_back(run("ref", g, 1, 1, nullptr));
    transform::KeptArray kept;
    for (std::int32_t threads : {1, 3, 8})
      for (int round = 0; round < 2; ++round)
        for (std::size_t n = 0; n < std::size(grids); ++n) {
          SCOPED_TRACE(testing::Message() << threads << " threads, grid " << n);
          EXPECT_EQ(run("one", grids[n], threads, 0, &kept), reference[n]);
        }
    std::vector<std::vector<unsigned char>> got[2];
    std::thread other([&] {
      transform::KeptArray own;
      for (int round = 0; round < 20; ++round) got[1].push_back(run("other", grids[round % 2], 3, 0, &own));
    });
    for (int round = 0; round < 20; ++round) got[0].push_back(run("this", grids[(round + 1) % 2], 3, 0, nullptr));
    other.join();
    for (int round = 0; round < 20; ++round) {
      EXPECT_EQ(got[1][static_cast<std::size_t>(round)], reference[static_cast<std::size_t>(round % 2)]);
      EXPECT_EQ(got[0][static_cast<std::size_t>(round)], reference[static_cast<std::size_t>((round + 1) % 2)]);
    }
  }
}

}  // namespace
