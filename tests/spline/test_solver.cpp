// Multilevel smoothing-spline solver: levels, stencil, assembly, misfit, sweeps, weight adaptation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "spline/spline_internal.h"
#include "support/test_support.h"

namespace sp = devarev::spline;

namespace {

// Workspace sized for a base lattice of nx × ny nodes.
sp::Workspace workspace(std::int32_t nx, std::int32_t ny) {
  sp::Workspace ws;
  EXPECT_EQ(sp::allocate_workspace(ws, nx, ny), 0);
  return ws;
}

// Thin-plate energy of the coefficient grid, border included, written from its definition.
double energy(const std::vector<float>& g, const sp::Level& l) {
  auto G = [&](int i, int j) { return static_cast<double>(g[static_cast<std::size_t>(l.at(i, j))]); };
  double e = 0;
  for (int j = 0; j <= l.ny + 1; ++j)
    for (int i = 1; i <= l.nx; ++i) e += std::pow(G(i - 1, j) - 2 * G(i, j) + G(i + 1, j), 2);
  for (int j = 1; j <= l.ny; ++j)
    for (int i = 0; i <= l.nx + 1; ++i) e += std::pow(G(i, j - 1) - 2 * G(i, j) + G(i, j + 1), 2);
  for (int j = 0; j <= l.ny; ++j)
    for (int i = 0; i <= l.nx; ++i) e += 2 * std::pow(G(i + 1, j + 1) - G(i + 1, j) - G(i, j + 1) + G(i, j), 2);
  return e;
}

// K entry between nodes p and q from E = Gᵀ·K·G by differences of E at unit vectors (exact: E is
// quadratic with integer coefficients).
double k_from_energy(const sp::Level& l, std::size_t p, std::size_t q) {
  std::vector<float> g(l.nodes(), 0.0f);
  g[p] = 1;
  const double ep = energy(g, l);
  if (p == q) return ep;
  g[p] = 0;
  g[q] = 1;
  const double eq = energy(g, l);
  g[p] = 1;
  return (energy(g, l) - ep - eq) / 2;
}

// Surface at a point in level units, evaluated from the B-spline definition.
double surface(const std::vector<float>& g, const sp::Level& l, float gx, float gy) {
  const float u = gx / static_cast<float>(l.h) + 1.5f, v = gy / static_cast<float>(l.h) + 1.5f;
  const int i = static_cast<int>(u), j = static_cast<int>(v);
  const double tx = u - i, ty = v - j;
  const double wx[3] = {(1 - tx) * (1 - tx) / 2, 0, tx * tx / 2};
  const double wy[3] = {(1 - ty) * (1 - ty) / 2, 0, ty * ty / 2};
  double s = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const double x = b == 1 ? 1 - wx[0] - wx[2] : wx[b];
      const double y = a == 1 ? 1 - wy[0] - wy[2] : wy[a];
      s += x * y * g[static_cast<std::size_t>(l.at(i - 1 + b, j - 1 + a))];
    }
  return s;
}

std::vector<sp::StoredPoint> random_points(int count, float xmax, float ymax, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> ux(0, xmax), uy(0, ymax), uv(-1, 1);
  std::vector<sp::StoredPoint> pts;
  for (int k = 0; k < count; ++k) pts.push_back({ux(rng), uy(rng), uv(rng)});
  return pts;
}

}  // namespace

TEST(SplineLevels, CountsAndSizes) {
  struct Case {
    int nx, ny;
    std::vector<std::int32_t> spacings;
    std::vector<int> sizes;  // nx of each level
  };
  const Case cases[] = {
      {12, 12, {1}, {12}},             // doubling once gives 7 nodes
      {40, 40, {4, 2, 1}, {11, 21, 40}},
      {17, 500, {1}, {17}},            // 17 nodes: doubling gives 9
      {18, 18, {2, 1}, {10, 18}},      // 18 nodes: doubling gives exactly 10
      {2, 2, {1}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
    EXPECT_EQ(sp::SPLEVS(c.nx, c.ny), c.spacings);
    for (std::size_t k = 0; k < c.spacings.size(); ++k)
      EXPECT_EQ(sp::level_of(c.nx, c.ny, c.spacings[k]).nx, c.sizes[k]);
  }
}

TEST(SplineStencil, EveryEntryMatchesTheEnergy) {
  // Small lattices reach every index class, including a level without inner columns.
  for (auto [nx, ny] : {std::pair{5, 4}, std::pair{2, 3}}) {
    sp::Level l{nx, ny, 1};
    SCOPED_TRACE(testing::Message() << nx << " x " << ny);
    const std::size_t n = l.nodes();
    for (std::size_t q = 0; q < n; ++q) {
      std::vector<float> g(n, 0.0f);
      g[q] = 1;  // column q of K is K·e_q
      for (int j = 0; j <= ny + 1; ++j)
        for (int i = 0; i <= nx + 1; ++i) {
          const auto p = static_cast<std::size_t>(l.at(i, j));
          ASSERT_EQ(sp::smoothness_product(g, l, i, j), k_from_energy(l, p, q))
              << "node (" << i << "," << j << ") with node " << q;
        }
    }
    // The row stencil's in-row values are the energy's entries of that row.
    for (int j = 0; j <= ny + 1; ++j) {
      const sp::RowStencil st = sp::SPSTNC(j, ny);
      auto K = [&](int i1, int i2) {
        return k_from_energy(l, static_cast<std::size_t>(l.at(i1, j)), static_cast<std::size_t>(l.at(i2, j)));
      };
      EXPECT_EQ(st.edge_centre, K(0, 0));
      EXPECT_EQ(st.edge_pair, K(0, 1));
      EXPECT_EQ(st.next_centre, K(1, 1));
      if (nx >= 3) {
        EXPECT_EQ(st.inner_pair, K(1, 2));
        EXPECT_EQ(st.inner_centre, K(2, 2));
      } else {
        EXPECT_EQ(st.inner_pair, K(1, 2));  // with two columns, 1-2 is an inner pair
      }
    }
  }
  // Centre values of the table: 4, 10, 11 / 10, 18, 19 / 11, 19, 20 on a large enough lattice.
  const sp::RowStencil edge = sp::SPSTNC(0, 6), next = sp::SPSTNC(6, 6), inner = sp::SPSTNC(3, 6);
  EXPECT_EQ(edge.edge_centre, 4);
  EXPECT_EQ(edge.next_centre, 10);
  EXPECT_EQ(edge.inner_centre, 11);
  EXPECT_EQ(next.next_centre, 18);
  EXPECT_EQ(next.inner_centre, 19);
  EXPECT_EQ(inner.inner_centre, 20);
}

TEST(SplineBand, FactorAndSolve) {
  // Pentadiagonal SPD matrix with known solution x = (1, -2, 3, 0.5, -1).
  std::vector<double> d{6, 7, 8, 7, 6}, e1{2, -1, 1.5, 2}, e2{0.5, 1, -0.5};
  const std::vector<double> x{1, -2, 3, 0.5, -1};
  std::vector<double> b(5, 0.0);
  auto A = [&](int r, int c) {
    const int k = std::abs(r - c), m = std::min(r, c);
    return k == 0 ? d[r] : k == 1 ? e1[m] : k == 2 ? e2[m] : 0.0;
  };
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) b[r] += A(r, c) * x[c];
  ASSERT_TRUE(sp::BNDFAC(d, e1, e2));
  sp::BNDSOL(d, e1, e2, b);
  for (int r = 0; r < 5; ++r) EXPECT_NEAR(b[r], x[r], 1e-12);
}

TEST(SplinePlane, ExactPlaneAndCollinearFallback) {
  sp::PlaneSums plane;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {3.0, 1.0}, {1.0, 4.0}, {5.0, 5.0}}) plane.add(x, y, 2 + 0.5 * x - 0.25 * y);
  const auto a = sp::fit_plane(plane);
  EXPECT_NEAR(a[0], 2, 1e-12);
  EXPECT_NEAR(a[1], 0.5, 1e-12);
  EXPECT_NEAR(a[2], -0.25, 1e-12);

  // One profile (all y equal) and one diagonal line: singular, so the mean with zero slopes.
  sp::PlaneSums profile, diagonal;
  for (double x : {0.0, 1.0, 2.5, 4.0}) {
    profile.add(x, 3.0, x);
    diagonal.add(x, x, 2 * x);
  }
  EXPECT_EQ(sp::fit_plane(profile), (std::array<double, 3>{7.5 / 4, 0, 0}));
  EXPECT_EQ(sp::fit_plane(diagonal), (std::array<double, 3>{15.0 / 4, 0, 0}));

  // SPPLAN fills the border too, at positions (i-1)·h.
  sp::Level l{4, 3, 2};
  std::vector<float> g(l.nodes());
  sp::SPPLAN(plane, l, g);
  EXPECT_FLOAT_EQ(g[static_cast<std::size_t>(l.at(0, 0))], 2 + 0.5f * -2 - 0.25f * -2);
  EXPECT_FLOAT_EQ(g[static_cast<std::size_t>(l.at(5, 4))], 2 + 0.5f * 8 - 0.25f * 6);
}

TEST(SplineCoefficients, PrefilterSolvesItsEquations) {
  for (int n : {3, 4, 9}) {
    SCOPED_TRACE(n);
    const std::ptrdiff_t stride = 3;
    std::vector<float> v(static_cast<std::size_t>(n)), line(static_cast<std::size_t>(n * stride), -7.0f);
    for (int m = 0; m < n; ++m) v[m] = std::sin(1.3f * m) + 0.1f * m;
    for (int m = 0; m < n; ++m) line[m * stride] = v[m];
    sp::SPPREF(line.data(), n, stride, sp::prefilter_pivots(n));
    auto c = [&](int m) { return line[m * stride]; };
    EXPECT_EQ(c(0), v[0]);
    EXPECT_EQ(c(n - 1), v[n - 1]);
    for (int m = 1; m < n - 1; ++m) EXPECT_NEAR(c(m - 1) / 8 + 3 * c(m) / 4 + c(m + 1) / 8, v[m], 2e-6);
    EXPECT_EQ(line[1], -7.0f);  // values between the strided entries are not touched
  }
}

TEST(SplineCoefficients, SurfaceAtNodesReproducesNodeValues) {
  // Prefiltered rows and columns with linear end extrapolation interpolate the node values exactly
  // (up to float rounding), end nodes included.
  sp::Level l{7, 5, 1};
  std::vector<float> g(l.nodes(), 0.0f), values(l.nodes(), 0.0f);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2, 2);
  for (int j = 1; j <= l.ny; ++j)
    for (int i = 1; i <= l.nx; ++i) g[l.at(i, j)] = values[l.at(i, j)] = u(rng);
  sp::SPCOEF(g, l);
  for (int j = 1; j <= l.ny; ++j)
    for (int i = 1; i <= l.nx; ++i) EXPECT_NEAR(sp::SPEVAL(g, l, i, j, 0.5f, 0.5f), values[l.at(i, j)], 1e-5);
}

TEST(SplineProlongation, PlaneCarriesOverExactly) {
  sp::PlaneSums plane;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {30.0, 2.0}, {4.0, 25.0}}) plane.add(x, y, 1 + 0.1 * x + 0.2 * y);
  const sp::Level coarse = sp::level_of(40, 30, 4), fine = sp::level_of(40, 30, 2);
  std::vector<float> g(fine.nodes() + 64), out(fine.nodes() + 64);
  sp::SPPLAN(plane, coarse, g);
  sp::SPCOEF(g, coarse);
  sp::SPPROL(g, coarse, out, fine);
  for (int j = 1; j <= fine.ny; ++j)
    for (int i = 1; i <= fine.nx; ++i)
      EXPECT_NEAR(out[fine.at(i, j)], 1 + 0.1 * 2 * (i - 1) + 0.2 * 2 * (j - 1), 1e-4);  // float32 sums of ~10
}

TEST(SplineAssembly, MisfitEqualsSquaredResiduals) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  const int nx = 9, ny = 7;
  sp::Workspace ws = workspace(nx, ny);
  sp::PointStore store;
  const auto pts = random_points(40, nx - 1, ny - 1, 11);
  for (const auto& p : pts) store.append(p);
  for (int h : {1, 2}) {
    SCOPED_TRACE(h);
    const sp::Level l = sp::level_of(nx, ny, h);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    for (std::size_t k = 0; k < l.nodes(); ++k) ws.coef[k] = u(rng);
    const sp::Assembly as = sp::SPASMB(store, l, false, ws);
    EXPECT_EQ(as.used, 40);
    double direct = 0, sum_v2 = 0;
    for (const auto& p : pts) {
      direct += std::pow(surface(ws.coef, l, p.gx, p.gy) - p.v, 2);
      sum_v2 += static_cast<double>(p.v) * p.v;
    }
    EXPECT_NEAR(as.sum_v2, sum_v2, 1e-9);
    // A and B are float32 sums of ~40 products of order 1: relative error ~1e-6.
    EXPECT_NEAR(sp::SPMISF(ws, l, as.sum_v2), direct, 1e-4 * sum_v2);
  }
}

TEST(SplineAssembly, CoarsestLevelUsesTwoPointsPerNode) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  const int nx = 40, ny = 40;
  sp::Workspace ws = workspace(nx, ny);
  sp::PointStore store;
  // Five points nearest to coarse node (3, 3) at spacing 4 (position 8, 8), values 1..5.
  const float offsets[5][2] = {{0, 0}, {0.5f, 0}, {-1, 1}, {1.5f, -1.5f}, {0, 1.9f}};
  for (int k = 0; k < 5; ++k) store.append({8 + offsets[k][0], 8 + offsets[k][1], static_cast<float>(k + 1)});
  const sp::Level coarse = sp::level_of(nx, ny, 4), fine = sp::level_of(nx, ny, 2);
  std::fill(ws.coef.begin(), ws.coef.end(), 10.0f);
  const sp::Assembly c = sp::SPASMB(store, coarse, true, ws);
  EXPECT_EQ(c.used, 2);
  EXPECT_DOUBLE_EQ(c.sum_v2, 1 + 4);
  EXPECT_FLOAT_EQ(ws.coef[coarse.at(3, 3)], 1.5f);  // average of the first two values
  const sp::Assembly f = sp::SPASMB(store, fine, false, ws);
  EXPECT_EQ(f.used, 5);
}

TEST(SplineSweep, ConvergesToTheNormalEquations) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  // Many sweeps with no clamp must end at (M + λK)·G = B, with M·G and B formed here from the points
  // and K from the energy.
  const int nx = 6, ny = 5;
  const float lambda = 0.3f;
  sp::Workspace ws = workspace(nx, ny);
  sp::PointStore store;
  const auto pts = random_points(25, nx - 1, ny - 1, 21);
  for (const auto& p : pts) store.append(p);
  const sp::Level l{nx, ny, 1};
  sp::SPASMB(store, l, false, ws);
  sp::SweepTolerances tol;
  tol.eps = 0;
  tol.clamp = 1e30f;
  for (int it = 0; it < 3000; ++it) sp::SPSWP(lambda, ws, l, 1.3f, tol);

  const std::size_t n = l.nodes();
  std::vector<double> grad(n, 0.0), bvec(n, 0.0);
  for (const auto& p : pts) {
    const double s = surface(ws.coef, l, p.gx, p.gy);
    for (std::size_t q = 0; q < n; ++q) {
      std::vector<float> e(n, 0.0f);
      e[q] = 1;
      const double w = surface(e, l, p.gx, p.gy);  // weight of coefficient q at the point
      grad[q] += w * s;
      bvec[q] += w * p.v;
    }
  }
  double bnorm = 0;
  for (std::size_t q = 0; q < n; ++q) bnorm = std::max(bnorm, std::fabs(bvec[q]));
  for (std::size_t p = 0; p < n; ++p) {
    double kg = 0;
    for (std::size_t q = 0; q < n; ++q) kg += k_from_energy(l, p, q) * ws.coef[q];
    // Converged float32 iteration: residual at the level of float rounding of the sums.
    EXPECT_NEAR(grad[p] + lambda * kg - bvec[p], 0.0, 1e-4 * bnorm) << "node " << p;
  }
}

TEST(SplineSweep, UpdateIsClampedToATenthOfTheRange) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  const int nx = 5, ny = 5;
  sp::Workspace ws = workspace(nx, ny);
  sp::PointStore store;
  store.append({2, 2, 100.0f});  // on node (3, 3)
  store.append({2, 2, 0.0f});
  const sp::Level l{nx, ny, 1};
  sp::SPASMB(store, l, false, ws);
  std::fill(ws.coef.begin(), ws.coef.end(), 0.0f);
  const sp::SweepTolerances tol = sp::solver_tolerances(0.0f, 10.0f);
  EXPECT_FLOAT_EQ(tol.clamp, 1.0f);
  const std::int64_t large = sp::SPSWP(0.01f, ws, l, 1.5f, tol);
  EXPECT_GT(large, 0);
  EXPECT_EQ(ws.coef[l.at(3, 3)], 1.0f);  // the update towards ~50 is cut to the clamp
  for (float g : ws.coef) EXPECT_LE(std::fabs(g), 1.0f);
}

TEST(SplineTolerances, EpsIsTheSmallestPowerOfTwoThatChangesTheRange) {
  struct Case {
    float zmin, zmax;
    double eps;
    float clamp;
  };
  const Case cases[] = {
      {0.0f, 1.0f, std::ldexp(1.0, -52), 0.1f},
      {-512.0f, 512.0f, std::ldexp(1.0, -42), 102.4f},
      {3.0f, 3.0f, 0.0, 0.0f},  // no range: e underflows, R/100000 = 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zmax - c.zmin);
    const auto tol = sp::solver_tolerances(c.zmin, c.zmax);
    EXPECT_EQ(tol.eps, c.eps);
    EXPECT_FLOAT_EQ(tol.clamp, c.clamp);
  }
}

TEST(SplineWeight, Adaptation) {
  struct Case {
    float w;
    double chi, target;
    float expected;
  };
  const Case cases[] = {
      {0.01f, 4.0, 1.0, 0.005f},     // too large a misfit lowers w, by at most half
      {0.01f, 0.25, 1.0, 0.02f},     // too small a misfit raises w, by at most double
      {0.01f, 0.0, 1.0, 0.01f},      // misfit 0: unchanged
      {0.01f, 1.0, 1.0, 0.01f},      // misfit on target: unchanged
      {0.01f, 1.01, 1.0, 0.0099f},   // within the limits: 0.01 - 0.01·1.01·0.01/1.01
      {800.0f, 0.5, 1.0, 1000.0f},   // capped at 1000
      {0.0015f, 100.0, 1.0, 0.001f}, // halved to 0.00075, raised to the floor 0.001
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " " << c.chi);
    EXPECT_FLOAT_EQ(sp::adapt_weight(c.w, c.chi, c.target), c.expected);
  }
}

TEST(SplineSolve, SmoothSurfaceIsReproducedAndWeightAdapts) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  // f(x, y) = 1 + 0.05x - 0.03y + 0.5 sin(x/6) cos(y/7) sampled at scattered points on 40 × 36 nodes.
  const int nx = 40, ny = 36;
  auto f = [](double x, double y) { return 1 + 0.05 * x - 0.03 * y + 0.5 * std::sin(x / 6) * std::cos(y / 7); };
  sp::Workspace ws = workspace(nx, ny);
  sp::PointStore store;
  sp::PlaneSums sums;
  float zmin = 1e30f, zmax = -1e30f;
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> ux(0, nx - 1), uy(0, ny - 1);
  for (int k = 0; k < 1500; ++k) {
    const float x = ux(rng), y = uy(rng), v = static_cast<float>(f(x, y));
    store.append({x, y, v});
    sums.add(x, y, v);
    zmin = std::min(zmin, v);
    zmax = std::max(zmax, v);
  }
  sp::SolverSettings settings;
  settings.sigma = 0.01f;
  settings.niter = 60;
  const auto result = sp::solve_levels(store, nx, ny, sums, zmin, zmax, settings, ws);
  ASSERT_EQ(result.levels.size(), 3u);  // spacings 4, 2, 1: 11 × 10, 21 × 19, 40 × 36
  EXPECT_EQ(result.finest.nx, nx);
  EXPECT_EQ(result.levels.back().used, 1500);
  // Exact data fit better than the target σ²·n, so w is raised from its start max(1/n, 0.01).
  EXPECT_LT(result.levels.back().misfit, 1500 * settings.sigma * settings.sigma);
  EXPECT_GT(result.levels.back().weight, 0.01f);
  double worst = 0, worst_inner = 0, sum2 = 0;
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const double e = std::fabs(sp::SPEVAL(ws.coef, result.finest, i, j, 0.5f, 0.5f) - f(i - 1, j - 1));
      worst = std::max(worst, e);
      if (i > 1 && i < nx && j > 1 && j < ny) worst_inner = std::max(worst_inner, e);
      sum2 += e * e;
    }
  // The weight is adapted towards an rms misfit of σ per point, so the node error is of order σ;
  // the corners, with data on one side only, are allowed more.
  EXPECT_LT(std::sqrt(sum2 / (nx * ny)), 2 * settings.sigma);
  EXPECT_LT(worst_inner, 4 * settings.sigma);
  EXPECT_LT(worst, 10 * settings.sigma);
}

TEST(SplineSolve, NoisyDataComeOutSmootherAsWeightGrows) {
  devarev::test::ScopedWorkDir wd;  // the point store is a fixed-name scratch file
  // A plane plus uniform noise of rms 0.2: the surface moves towards the plane and loses energy as
  // WEIGHT grows.
  const int nx = 30, ny = 30;
  auto plane = [](double x, double y) { return 2 + 0.1 * x + 0.05 * y; };
  std::vector<sp::StoredPoint> pts;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> ux(0, nx - 1), uy(0, ny - 1), noise(-0.35f, 0.35f);
  sp::PlaneSums sums;
  float zmin = 1e30f, zmax = -1e30f;
  for (int k = 0; k < 2000; ++k) {
    const float x = ux(rng), y = uy(rng), v = static_cast<float>(plane(x, y)) + noise(rng);
    pts.push_back({x, y, v});
    sums.add(x, y, v);
    zmin = std::min(zmin, v);
    zmax = std::max(zmax, v);
  }
  double noise_rms = 0;
  for (const auto& p : pts) noise_rms += std::pow(p.v - plane(p.gx, p.gy), 2);
  noise_rms = std::sqrt(noise_rms / pts.size());
  double previous_energy = 1e300, previous_error = 1e300;
  for (float weight : {1.0f, 30.0f, 1000.0f}) {
    SCOPED_TRACE(weight);
    sp::Workspace ws = workspace(nx, ny);
    sp::PointStore store;
    for (const auto& p : pts) store.append(p);
    sp::SolverSettings settings;
    settings.sigma = 0.01f;  // small target: the adaptation alone would follow the noise
    settings.weight = weight;
    const auto result = sp::solve_levels(store, nx, ny, sums, zmin, zmax, settings, ws);
    std::vector<float> g(ws.coef.begin(), ws.coef.begin() + static_cast<std::ptrdiff_t>(result.finest.nodes()));
    const double e = energy(g, result.finest);
    double error = 0;
    for (const auto& p : pts) error += std::pow(surface(g, result.finest, p.gx, p.gy) - plane(p.gx, p.gy), 2);
    error = std::sqrt(error / pts.size());
    EXPECT_LT(error, noise_rms);  // closer to the truth than the data are
    EXPECT_LT(e, previous_energy);
    EXPECT_LT(error, previous_error);
    previous_energy = e;
    previous_error = error;
  }
}
