// Householder QR least squares of kLanes Euler windows side by side. Every loop below runs over the
// equations i and, innermost, over the lanes k: lane k sees the operations of DQRDC (job 0) and DQRSL
// (job 110) on its own window in their order (sums in index order from 0.0, the skipped updates of a
// zero multiplier or a zero reflection kept as selections), so vectorising across lanes changes no
// value. x86-64 builds add an AVX2 copy of the same code (no FMA: products and sums stay separately
// rounded), chosen at run time.
#include "euler/lanes.h"

#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

namespace devarev::euler {
namespace {

constexpr int L = kLanes;

// The reference norm (blas1::nrm2) is the plain root of the sum of squares while the largest magnitude
// lies in [2^-500, 2^500]. A sum of squares of at most 500 terms in [2^-990, 2^990] proves that: no
// square above 2^1000, and one at least 2^-990/500 (a NaN or an infinity fails the test). Lanes
// outside are solved by the reference routines themselves, whichever road those then take.
const double kLeastSum = std::ldexp(1.0, -990);
const double kMostSum = std::ldexp(1.0, 990);

#if defined(__GNUC__)
#define DEVAREV_INLINE inline __attribute__((always_inline))
#else
#define DEVAREV_INLINE inline
#endif

// y(from..n-1) += t·x(from..n-1) in every lane, except where t is zero (the reference axpy then does
// nothing, which differs from adding 0·x for y = -0 or x infinite).
DEVAREV_INLINE void axpy(int from, int n, const double* t, const double* x, double* y) {
  bool all = true;
  for (int k = 0; k < L; ++k) all = all && t[k] != 0.0;
  if (all) {
    for (int i = from; i < n; ++i)
      for (int k = 0; k < L; ++k) y[i * L + k] += t[k] * x[i * L + k];
    return;
  }
  for (int i = from; i < n; ++i)
    for (int k = 0; k < L; ++k)
      if (t[k] != 0.0) y[i * L + k] += t[k] * x[i * L + k];
}

// v(j..n-1) ← H_j·v with H_j = I − u·uᵀ/u1, u = (u1, x(j+1..n-1, j)): DQRSL's reflection of column j
// (none where u1 is zero).
DEVAREV_INLINE void reflect(const double* a, int n, int j, const double* u1, double* v) {
  const double* x = a + static_cast<std::size_t>(j) * n * L;
  double sum[L], t[L];
  for (int k = 0; k < L; ++k) {
    sum[k] = 0.0;
    sum[k] += u1[k] * v[j * L + k];
  }
  for (int i = j + 1; i < n; ++i)
    for (int k = 0; k < L; ++k) sum[k] += x[i * L + k] * v[i * L + k];
  for (int k = 0; k < L; ++k) t[k] = u1[k] == 0.0 ? 0.0 : -sum[k] / u1[k];
  for (int k = 0; k < L; ++k)
    if (t[k] != 0.0) v[j * L + k] += t[k] * u1[k];
  axpy(j + 1, n, t, x, v);
}

DEVAREV_INLINE void solve_body(double* a, int n, WindowFit* fits, bool* alone) {
  auto column = [&](int c) { return a + static_cast<std::size_t>(c) * n * L; };
  double qraux[3][L];
  bool odd[L];
  for (int k = 0; k < L; ++k) odd[k] = false;

  // DQRDC without pivoting; n > 3, so every column gets its reflection step.
  for (int l = 0; l < 3; ++l) {
    double* x = column(l);
    double sum[L], norm[L], inverse[L];
    for (int k = 0; k < L; ++k) sum[k] = 0.0;
    for (int i = l; i < n; ++i)
      for (int k = 0; k < L; ++k) sum[k] += x[i * L + k] * x[i * L + k];
    for (int k = 0; k < L; ++k) {
      odd[k] = odd[k] || !(sum[k] >= kLeastSum && sum[k] <= kMostSum);
      // In range the norm is not zero.
      const double root = std::sqrt(sum[k]);
      const double diagonal = x[l * L + k];
      norm[k] = diagonal != 0.0 ? std::copysign(root, diagonal) : root;
      inverse[k] = 1.0 / norm[k];
    }
    for (int i = l; i < n; ++i)
      for (int k = 0; k < L; ++k) x[i * L + k] *= inverse[k];
    for (int k = 0; k < L; ++k) x[l * L + k] += 1.0;
    for (int j = l + 1; j < 3; ++j) {
      double* y = column(j);
      double dot[L], t[L];
      for (int k = 0; k < L; ++k) dot[k] = 0.0;
      for (int i = l; i < n; ++i)
        for (int k = 0; k < L; ++k) dot[k] += x[i * L + k] * y[i * L + k];
      for (int k = 0; k < L; ++k) t[k] = -dot[k] / x[l * L + k];
      axpy(l, n, t, x, y);
    }
    for (int k = 0; k < L; ++k) {
      qraux[l][k] = x[l * L + k];
      x[l * L + k] = -norm[k];
    }
  }

  // DQRSL, job 110, with Y, QTY and RSD one vector: Qᵀ·y, b from R, the residual Q·(0, rest of Qᵀ·y).
  double* v = column(3);
  for (int j = 0; j < 3; ++j) reflect(a, n, j, qraux[j], v);
  double b[3][L];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < L; ++k) {
      b[c][k] = v[c * L + k];
      v[c * L + k] = 0.0;
    }
  int info[L];
  for (int k = 0; k < L; ++k) info[k] = 0;
  for (int j = 2; j >= 0; --j) {
    const double* x = column(j);
    for (int k = 0; k < L; ++k) {
      const double diagonal = x[j * L + k];
      if (diagonal == 0.0 && info[k] == 0) info[k] = j + 1;
      b[j][k] /= diagonal;
    }
    for (int i = 0; i < j; ++i)
      for (int k = 0; k < L; ++k) {
        const double alpha = -b[j][k];
        if (alpha != 0.0) b[i][k] += alpha * x[i * L + k];
      }
  }
  for (int j = 2; j >= 0; --j) reflect(a, n, j, qraux[j], v);

  for (int k = 0; k < L; ++k) {
    alone[k] = odd[k];
    fits[k].info = info[k];
    for (int c = 0; c < 3; ++c) fits[k].b[c] = b[c][k];
    fits[k].r3 = v[2 * L + k];
  }
}

DEVAREV_INLINE void fill_body(const float* tx, const float* ty, const float* tz, const float* t, const float* h,
                              int side, float y, float dx, const float* centre_height, float si, float background,
                              double* a, int n, int row) {
  const int w = (side - 1) / 2;
  for (int c = 0; c < side; ++c) {
    const float x = static_cast<float>(c - w) * dx;
    float vx[L], vy[L], vz[L], vr[L];
    for (int k = 0; k < L; ++k) {
      vx[k] = tx[c + k];
      vy[k] = ty[c + k];
      vz[k] = tz[c + k];
      const float z = h[c + k] - centre_height[k];
      float r = x * vx[k];
      r += y * vy[k];
      r += z * vz[k];
      r += si * (t[c + k] - background);
      vr[k] = r;
    }
    double* ax = a + lane_index(n, row + c, 0, 0);
    double* ay = a + lane_index(n, row + c, 1, 0);
    double* az = a + lane_index(n, row + c, 2, 0);
    double* ar = a + lane_index(n, row + c, 3, 0);
    for (int k = 0; k < L; ++k) {
      ax[k] = vx[k];
      ay[k] = vy[k];
      az[k] = vz[k];
      ar[k] = vr[k];
    }
  }
}

void solve_portable(double* a, int n, WindowFit* fits, bool* alone) { solve_body(a, n, fits, alone); }
void fill_portable(const float* tx, const float* ty, const float* tz, const float* t, const float* h, int side,
                   float y, float dx, const float* centre_height, float si, float background, double* a, int n,
                   int row) {
  fill_body(tx, ty, tz, t, h, side, y, dx, centre_height, si, background, a, n, row);
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define DEVAREV_LANES_AVX2 1
__attribute__((target("avx2"))) void solve_avx2(double* a, int n, WindowFit* fits, bool* alone) {
  solve_body(a, n, fits, alone);
}
// The lanes of fill_body as eight single-precision lanes of one register (separate multiplies and adds).
__attribute__((target("avx2"))) void fill_avx2(const float* tx, const float* ty, const float* tz, const float* t,
                                                const float* h, int side, float y, float dx,
                                                const float* centre_height, float si, float background, double* a,
                                                int n, int row) {
  static_assert(L == 8, "one register of single-precision lanes");
  const int w = (side - 1) / 2;
  const __m256 ch = _mm256_loadu_ps(centre_height);
  const __m256 vy = _mm256_set1_ps(y), vsi = _mm256_set1_ps(si), vbg = _mm256_set1_ps(background);
  for (int c = 0; c < side; ++c) {
    const __m256 vx = _mm256_set1_ps(static_cast<float>(c - w) * dx);
    const __m256 vtx = _mm256_loadu_ps(tx + c), vty = _mm256_loadu_ps(ty + c), vtz = _mm256_loadu_ps(tz + c);
    const __m256 z = _mm256_sub_ps(_mm256_loadu_ps(h + c), ch);
    __m256 r = _mm256_mul_ps(vx, vtx);
    r = _mm256_add_ps(r, _mm256_mul_ps(vy, vty));
    r = _mm256_add_ps(r, _mm256_mul_ps(z, vtz));
    r = _mm256_add_ps(r, _mm256_mul_ps(vsi, _mm256_sub_ps(_mm256_loadu_ps(t + c), vbg)));
    const __m256 columns[4] = {vtx, vty, vtz, r};
    for (int k = 0; k < 4; ++k) {
      double* out = a + lane_index(n, row + c, k, 0);
      _mm256_storeu_pd(out, _mm256_cvtps_pd(_mm256_castps256_ps128(columns[k])));
      _mm256_storeu_pd(out + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(columns[k], 1)));
    }
  }
}
// Decided before main: the processor's features are read here first (static constructors may run
// before the run time's own detection).
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool avx2 = has_avx2();
#endif

}  // namespace

bool portable_lanes(bool portable) {
#ifdef DEVAREV_LANES_AVX2
  const bool before = !avx2;
  avx2 = !portable && has_avx2();
  return before;
#else
  (void)portable;
  return true;
#endif
}

void solve_lanes(double* a, int n, WindowFit* fits, bool* alone) {
#ifdef DEVAREV_LANES_AVX2
  if (avx2) {
    solve_avx2(a, n, fits, alone);
    return;
  }
#endif
  solve_portable(a, n, fits, alone);
}

void fill_lane_row(const float* tx, const float* ty, const float* tz, const float* t, const float* h, int side,
                   float y, float dx, const float* centre_height, float si, float background, double* a, int n,
                   int row) {
#ifdef DEVAREV_LANES_AVX2
  if (avx2) {
    fill_avx2(tx, ty, tz, t, h, side, y, dx, centre_height, si, background, a, n, row);
    return;
  }
#endif
  fill_portable(tx, ty, tz, t, h, side, y, dx, centre_height, si, background, a, n, row);
}

}  // namespace devarev::euler
