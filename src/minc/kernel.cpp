// Data constraints and the minimum-curvature iteration of one block (single precision, except the
// weighted data sums of ASSIGN, which are kept in double).
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "minc/minc_internal.h"

namespace devarev::minc {


namespace {

// Offset of node (i, j), both from 1, in a block of nc columns.
inline std::ptrdiff_t node(int i, int j, int nc) {
  return static_cast<std::ptrdiff_t>(j - 1) * nc + (i - 1);
}

// Single-precision reciprocals of the divisors of the equations.
constexpr float kHalf = 0.5f;
constexpr float kSixth = 0.16666667f;
constexpr float kSeventh = 0.14285713f;
constexpr float kEighteenth = 0.055555556f;
constexpr float kNineteenth = 0.05263158f;
constexpr float kTwentieth = 0.05f;

// Position of a row (or column) among the two outer lines at either end and the inner lines.
enum class Line { first, second, inner };

// Free-edge equation of a node in the two outer rows or columns. dx and dy point "east" and "north"
// as the equations are written for the first row and first columns; for the last columns (rows)
// they are reversed, which exchanges E and W (N and S) as the mirror images require.
inline float edge_equation(const float* p, Line row, Line col, std::ptrdiff_t dx, std::ptrdiff_t dy) {
  // Only neighbours that exist for the node's position are read (W is absent in the first column).
  const float E = p[dx], N = p[dy];
  switch (row) {
    case Line::first:
      switch (col) {
        case Line::first:
          return (2.0f * (E + N) - p[2 * dx] - p[2 * dy]) * kHalf;
        case Line::second:
          return (2.0f * p[-dx] + 4.0f * (E + N) - p[2 * dx] - p[dy - dx] - p[dy + dx] - p[2 * dy]) * kSixth;
        case Line::inner:
          return (4.0f * (p[-dx] + E + N) - p[dy + dx] - p[dy - dx] - p[2 * dy] - p[2 * dx] - p[-2 * dx]) * kSeventh;
      }
      break;
    case Line::second: {
      const float S = p[-dy];
      switch (col) {
        case Line::first:
          return (2.0f * S + 4.0f * (N + E) - p[-dy + dx] - p[2 * dx] - p[dy + dx] - p[2 * dy]) * kSixth;
        case Line::second:
          return (8.0f * (N + E) + 4.0f * (S + p[-dx]) - 2.0f * p[dy + dx] - p[-dy + dx] - p[dy - dx] - p[2 * dx] -
                  p[2 * dy]) *
                 kEighteenth;
        case Line::inner:
          return (8.0f * (p[-dx] + E + N) + 4.0f * S - 2.0f * (p[dy - dx] + p[dy + dx]) - p[-dy - dx] - p[-dy + dx] -
                  p[2 * dy] - p[2 * dx] - p[-2 * dx]) *
                 kNineteenth;
      }
      break;
    }
    case Line::inner: {
      const float S = p[-dy];
      switch (col) {
        case Line::first:
          return (4.0f * (E + N + S) - p[2 * dy] - p[-2 * dy] - p[dy + dx] - p[-dy + dx] - p[2 * dx]) * kSeventh;
        case Line::second:
          return (8.0f * (N + E + S) + 4.0f * p[-dx] - 2.0f * (p[dy + dx] + p[-dy + dx]) - p[dy - dx] - p[-dy - dx] -
                  p[2 * dy] - p[-2 * dy] - p[2 * dx]) *
                 kNineteenth;
        case Line::inner:
          break;  // interior nodes have their own equations
      }
      break;
    }
  }
  return *p;
}

// Class and direction of line k of n (rows or columns): the two first lines, the two last lines
// (mirrored) or an inner line.
inline Line line_class(int k, int n, std::ptrdiff_t step, std::ptrdiff_t* dir) {
  *dir = step;
  if (k == 1) return Line::first;
  if (k == 2) return Line::second;
  if (k == n) {
    *dir = -step;
    return Line::first;
  }
  if (k == n - 1) {
    *dir = -step;
    return Line::second;
  }
  return Line::inner;
}

// Update of an interior node (rows and columns 3 to n-2) that is not fixed: the free or constrained
// equation, relaxed by omega; the change is tracked in `kept` (later nodes win ties).
[[gnu::always_inline]] inline void relax_interior(float* zp, std::int32_t flag, const float* dp, std::ptrdiff_t n1,
                                                  const std::ptrdiff_t (*abcd)[4], float omega, float& kept) {
  const std::ptrdiff_t n2 = 2 * n1;
  const float E = zp[1], W = zp[-1], N = zp[n1], S = zp[-n1];
  const float NE = zp[n1 + 1], NW = zp[n1 - 1], SE = zp[-n1 + 1], SW = zp[-n1 - 1];
  const float EE = zp[2], WW = zp[-2], NN = zp[n2], SS = zp[-n2];
  float g;
  if (flag == 0) {
    g = (8.0f * (E + W + N + S) - 2.0f * (NE + NW + SE + SW) - (EE + WW + NN + SS)) * kTwentieth;
  } else {
    const std::ptrdiff_t* o = abcd[(flag - 1) & 3];
    const float t = (EE + WW + NN + SS) * 0.25f + (NE + NW + SE + SW) * 0.5f - (E + W + N + S);
    g = (dp[0] * zp[o[0]] + dp[1] * zp[o[1]] + dp[2] * zp[o[2]] + dp[3] * zp[o[3]] + dp[4] - t) * dp[5];
  }
  const float old = *zp;
  const float now = old + omega * (g - old);
  *zp = now;
  const float change = now - old;
  if (std::fabs(change) < 1.0e8f && std::fabs(change) >= std::fabs(kept)) kept = change;
}

// One Gauss-Seidel sweep in place, in row-major order as far as every value is concerned; returns the
// largest change at the interior nodes (later nodes win ties; changes of 1.0e8 or more are not
// counted). A node reads its neighbours at most two columns and two rows away, so row j + r may be
// updated two columns behind row j + r - 1 without changing any value read: `band` rows advance
// together along such a skewed front, which gives the processor independent updates to overlap.
float sweep(float* z, const std::int32_t* f, const float* d, int nc, int nr, float omega, int band) {
  const std::ptrdiff_t n1 = nc;
  // Nodes a, b, c, d of the constrained equation for flags 1..4 (SE S W NW, SW S E NE, NW N E SE, NE N W SW).
  const std::ptrdiff_t abcd[4][4] = {{-n1 + 1, -n1, -1, n1 - 1},
                                     {-n1 - 1, -n1, 1, n1 + 1},
                                     {n1 - 1, n1, 1, -n1 + 1},
                                     {n1 + 1, n1, -1, -n1 - 1}};
  // Updates node (i, j); interior changes are tracked in `kept` (the row's own record).
  auto relax = [&](int i, int j, Line row, std::ptrdiff_t dy, float& kept) {
    const std::ptrdiff_t p = node(i, j, nc);
    const std::int32_t flag = f[p];
    if (flag < 0) return;
    float* zp = z + p;
    const float old = *zp;
    if (row != Line::inner || i < 3 || i > nc - 2) {
      std::ptrdiff_t dx;
      const Line col = line_class(i, nc, 1, &dx);
      *zp = old + omega * (edge_equation(zp, row, col, dx, dy) - old);
      return;
    }
    relax_interior(zp, flag, d + 6 * p, n1, abcd, omega, kept);
  };
  constexpr int kMaxBand = 8;
  band = std::clamp(band, 1, kMaxBand);
  float kept = 0.0f;
  for (int j0 = 1; j0 <= nr; j0 += band) {
    const int rows = std::min(band, nr - j0 + 1);
    Line cls[kMaxBand];
    std::ptrdiff_t dys[kMaxBand];
    float row_kept[kMaxBand] = {};
    for (int r = 0; r < rows; ++r) cls[r] = line_class(j0 + r, nr, n1, &dys[r]);
    auto general_step = [&](int t) {
      for (int r = 0; r < rows; ++r) {
        const int i = t - 2 * r;
        if (i >= 1 && i <= nc) relax(i, j0 + r, cls[r], dys[r], row_kept[r]);
      }
    };
    const int last_step = nc + 2 * (rows - 1);
    int t = 1;
    if (rows == 4 && cls[0] == Line::inner && cls[3] == Line::inner && nc >= 11) {
      // Four inner rows, every node of a step in interior columns: straight-line updates.
      for (; t < 9; ++t) general_step(t);
      float k0 = row_kept[0], k1 = row_kept[1], k2 = row_kept[2], k3 = row_kept[3];
      const std::ptrdiff_t base = node(1, j0, nc);
      for (; t <= nc - 2; ++t) {
        const std::ptrdiff_t p0 = base + (t - 1), p1 = p0 + n1 - 2, p2 = p1 + n1 - 2, p3 = p2 + n1 - 2;
        if (f[p0] >= 0) relax_interior(z + p0, f[p0], d + 6 * p0, n1, abcd, omega, k0);
        if (f[p1] >= 0) relax_interior(z + p1, f[p1], d + 6 * p1, n1, abcd, omega, k1);
        if (f[p2] >= 0) relax_interior(z + p2, f[p2], d + 6 * p2, n1, abcd, omega, k2);
        if (f[p3] >= 0) relax_interior(z + p3, f[p3], d + 6 * p3, n1, abcd, omega, k3);
      }
      row_kept[0] = k0;
      row_kept[1] = k1;
      row_kept[2] = k2;
      row_kept[3] = k3;
    }
    for (; t <= last_step; ++t) general_step(t);
    // Rows in order, each with the same rule: the last node of largest change wins, as in one pass.
    for (int r = 0; r < rows; ++r)
      if (std::fabs(row_kept[r]) >= std::fabs(kept) && row_kept[r] != 0.0f) kept = row_kept[r];
  }
  return kept;
}

}  // namespace

void ASSIGN(float tw, float xoff, float yoff, int nc, int nr, std::span<float> d, std::span<double> sums,
            std::span<const float> points) {
  const std::size_t n3 = points.size() / 3 * 3;
  for (std::size_t k = 0; k < n3; k += 3) {
    const float xi0 = points[k] - xoff;
    const float eta0 = points[k + 1] - yoff;
    const float z = points[k + 2];
    // Positive window test: NaN and wild positions never reach the integer conversion.
    if (!(xi0 > -1.0e7f && xi0 < 1.0e7f && eta0 > -1.0e7f && eta0 < 1.0e7f)) continue;
    int i = static_cast<int>(std::round(xi0));
    int j = static_cast<int>(std::round(eta0));
    // A point halfway between two nodes goes to the lower one.
    if (static_cast<float>(i) - xi0 > 0.4999f) --i;
    if (static_cast<float>(j) - eta0 > 0.4999f) --j;
    if (i < 1 || i > nc || j < 1 || j > nr) continue;
    const float xi = xi0 - static_cast<float>(i);
    const float eta = eta0 - static_cast<float>(j);
    const float d2 = xi * xi + eta * eta;
    if (tw <= 0.0f) {
      float* dp = d.data() + 6 * node(i, j, nc);
      if (d2 < dp[0]) {
        dp[0] = d2;
        dp[1] = xi;
        dp[2] = eta;
        dp[5] = z;
      }
    } else {
      // The products of two float32 values are exact in double; only the sums round, by 2^-53.
      const double w = 1.0f / (d2 + tw);
      double* sp = sums.data() + 4 * node(i, j, nc);
      sp[0] += w;
      sp[1] += w * xi;
      sp[2] += w * eta;
      sp[3] += w * z;
    }
  }
}

void BWTS(bool setz, float tw, float empty, int nc, int nr, std::span<float> z, std::span<std::int32_t> f,
          std::span<float> d, std::span<const double> sums) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(nc) * nr;
  // Quadrant code k = 1..4 (xi < 0 and eta < 0, xi >= 0 and eta < 0, xi < 0 and eta >= 0, both >= 0).
  constexpr std::int32_t kQuadrantFlag[4] = {3, 4, 2, 1};
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    float* dp = d.data() + 6 * p;
    if (tw > 0.0f) {
      // Weighted means from the double sums, each rounded once to float32.
      const double* sp = sums.data() + 4 * p;
      float weight = static_cast<float>(sp[0]);
      if (weight < 1.0e-7f) weight = 0.0f;
      if (weight == empty) continue;
      dp[1] = static_cast<float>(sp[1] / sp[0]);
      dp[2] = static_cast<float>(sp[2] / sp[0]);
      dp[5] = static_cast<float>(sp[3] / sp[0]);
      dp[0] = dp[1] * dp[1] + dp[2] * dp[2];
    } else {
      if (dp[0] < 1.0e-7f) dp[0] = 0.0f;
      if (dp[0] == empty) continue;
    }
    if (dp[0] <= 0.0025f) {  // mean data position within 0.05 node spacings: fix the node
      f[p] = -1;
      z[p] = dp[5];
    } else {
      const int k = (dp[1] < 0.0f ? 1 : 2) + (dp[2] < 0.0f ? 0 : 2);
      f[p] = kQuadrantFlag[k - 1];
      if (setz) z[p] = dp[5];
    }
  }
  for (int j = 3; j <= nr - 2; ++j) {
    for (int i = 3; i <= nc - 2; ++i) {
      const std::ptrdiff_t p = node(i, j, nc);
      if (f[p] <= 0) continue;
      float* dp = d.data() + 6 * p;
      datum_coefficients(std::fabs(dp[1]), std::fabs(dp[2]), dp[5], dp);
    }
  }
}

CurvmnResult CURVMN(std::span<float> z, std::span<const std::int32_t> f, std::span<const float> d, int nc, int nr,
                    float tol, int maxit, OverRelaxationState& state) {
  return detail::curvmn_in_bands(z, f, d, nc, nr, tol, maxit, 4, state);
}

CurvmnResult detail::curvmn_in_bands(std::span<float> z, std::span<const std::int32_t> f, std::span<const float> d,
                                     int nc, int nr, float tol, int maxit, int band,
                                     OverRelaxationState& state) {
  CurvmnResult result;
  if (nc <= 4 || nr <= 4) return result;
  float omega = 1.3f;
  float previous = 1.0e20f;
  float best = 1.0e32f;
  std::int32_t best_sweep = 10000;
  std::int32_t& growth = state.growth_counter;
  do {
    const float kept = sweep(z.data(), f.data(), d.data(), nc, nr, omega, band);
    if (result.nit == 0) result.err0 = std::fabs(kept / omega);
    result.nit += 1;
    if (kept == 0.0f) break;
    const float size = std::fabs(kept);
    if (size < best) {
      best = size;
      best_sweep = result.nit;
    } else if (size > 1.5f * best || result.nit - best_sweep > 5) {
      break;  // divergence or stagnation
    }
    result.err1 = std::fabs(kept / omega);
    if (result.err1 <= std::fabs(tol) && result.nit >= 5) break;
    const float q = result.err1 / previous;
    previous = result.err1;
    if (q <= 1.0f) {
      if (q >= 0.8f && omega < 1.6f) omega += 0.1f;
    } else if (growth == 1) {
      omega = std::fmax(1.0f, omega - 0.1f * std::trunc(10.0f * q - 9.11f));
      growth = 0;
    } else {
      growth += 1;
    }
  } while (result.nit < maxit);
  return result;
}

}  // namespace devarev::minc
