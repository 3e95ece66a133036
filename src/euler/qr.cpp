// Householder QR factorisation and least-squares application, in double precision over level-1 BLAS.
#include <algorithm>
#include <cmath>

#include "euler/blas.h"
#include "euler/euler.h"

namespace devarev::euler {
namespace {

// Column-major accessor with 1-based indices, so the loops read like the algebra.
struct Columns {
  double* data;
  int ldx;
  double& operator()(int i, int j) const { return data[static_cast<std::ptrdiff_t>(j - 1) * ldx + (i - 1)]; }
  double* col(int i, int j) const { return &(*this)(i, j); }
};

// Applies the reflection H_j = I - u·uᵀ/u1 to v(j..n), where u1 = QRAUX(j) and u(2..) lies below the
// diagonal of column j. The diagonal holds R(j,j); it is swapped for u1 only while the product is formed.
void apply_reflection(const Columns& x, int n, int j, double u1, double* v) {
  if (u1 == 0.0) return;  // no reflection was needed for this column
  const int len = n - j + 1;
  double& diagonal = x(j, j);
  const double saved = diagonal;
  diagonal = u1;
  const double t = -blas::DDOT(len, x.col(j, j), v + (j - 1)) / diagonal;
  blas::DAXPY(len, t, x.col(j, j), v + (j - 1));
  diagonal = saved;
}

}  // namespace

void DQRDC(double* X, int LDX, int N, int P, double* QRAUX, int* JPVT, double* WORK, int JOB) {
  if (X == nullptr || QRAUX == nullptr || N < 1 || P < 1 || LDX < N) return;
  const Columns x{X, LDX};
  const bool pivot = JOB != 0 && JPVT != nullptr && WORK != nullptr;
  if (pivot) {
    // Every column is free to move: start from the full column norms.
    for (int j = 1; j <= P; ++j) {
      JPVT[j - 1] = j;
      QRAUX[j - 1] = blas::DNRM2(N, x.col(1, j));
      WORK[j - 1] = QRAUX[j - 1];
    }
  }
  const int steps = std::min(N, P);
  for (int l = 1; l <= steps; ++l) {
    if (pivot) {
      // Bring the column of largest remaining norm to position l.
      int best = l;
      for (int j = l + 1; j <= P; ++j)
        if (QRAUX[j - 1] > QRAUX[best - 1]) best = j;
      if (best != l) {
        blas::DSWAP(N, x.col(1, l), x.col(1, best));
        std::swap(QRAUX[l - 1], QRAUX[best - 1]);
        std::swap(WORK[l - 1], WORK[best - 1]);
        std::swap(JPVT[l - 1], JPVT[best - 1]);
      }
    }
    QRAUX[l - 1] = 0.0;
    if (l == N) continue;  // a single remaining row needs no reflection
    const int len = N - l + 1;
    double norm = blas::DNRM2(len, x.col(l, l));
    if (norm == 0.0) continue;
    if (x(l, l) != 0.0) norm = std::copysign(norm, x(l, l));
    // u = x/norm + e1: the reflection maps x(l..N, l) onto -norm·e1.
    blas::DSCAL(len, 1.0 / norm, x.col(l, l));
    x(l, l) += 1.0;
    for (int j = l + 1; j <= P; ++j) {
      const double t = -blas::DDOT(len, x.col(l, l), x.col(l, j)) / x(l, l);
      blas::DAXPY(len, t, x.col(l, l), x.col(l, j));
      if (pivot && QRAUX[j - 1] != 0.0) {
        // Downdate the norm of the rest of column j; recompute it when cancellation has eaten it.
        const double ratio = std::abs(x(l, j)) / QRAUX[j - 1];
        const double shrink = std::max(0.0, 1.0 - ratio * ratio);
        const double relative = QRAUX[j - 1] / WORK[j - 1];
        if (shrink * relative * relative < 1.0e-3) {
          QRAUX[j - 1] = blas::DNRM2(N - l, x.col(l + 1, j));
          WORK[j - 1] = QRAUX[j - 1];
        } else {
          QRAUX[j - 1] *= std::sqrt(shrink);
        }
      }
    }
    QRAUX[l - 1] = x(l, l);
    x(l, l) = -norm;
  }
}

int DQRSL(double* X, int LDX, int N, int K, const double* QRAUX, const double* Y, double* QY, double* QTY,
          double* B, double* RSD, double* XB, int JOB) {
  if (X == nullptr || QRAUX == nullptr || Y == nullptr || N < 1 || K < 1 || K > N || LDX < N) return 0;
  const Columns x{X, LDX};
  const bool want_qy = JOB / 10000 != 0;
  const bool want_qty = JOB % 10000 != 0;
  const bool want_b = (JOB % 1000) / 100 != 0;
  const bool want_rsd = (JOB % 100) / 10 != 0;
  const bool want_xb = JOB % 10 != 0;
  const int reflections = std::min(K, N - 1);

  if (want_qy && QY != nullptr) {
    if (QY != Y) blas::DCOPY(N, Y, QY);
    for (int j = reflections; j >= 1; --j) apply_reflection(x, N, j, QRAUX[j - 1], QY);
  }
  if (!want_qty || QTY == nullptr) return 0;  // b, the residuals and X·b are all built from Qᵀ·y
  if (QTY != Y) blas::DCOPY(N, Y, QTY);
  for (int j = 1; j <= reflections; ++j) apply_reflection(x, N, j, QRAUX[j - 1], QTY);

  // QTY, RSD and XB may share one vector: take what each needs from Qᵀ·y before overwriting it.
  if (want_b && B != nullptr) blas::DCOPY(K, QTY, B);
  if (want_rsd && RSD != nullptr && RSD != QTY && K < N) blas::DCOPY(N - K, QTY + K, RSD + K);
  if (want_xb && XB != nullptr) {
    if (XB != QTY) blas::DCOPY(K, QTY, XB);
    std::fill(XB + K, XB + N, 0.0);
  }
  if (want_rsd && RSD != nullptr) std::fill(RSD, RSD + K, 0.0);

  if (want_b && B != nullptr) {
    // Back substitution R·b = (Qᵀ·y)(1..K), stopping at the first zero diagonal element.
    for (int j = K; j >= 1; --j) {
      if (x(j, j) == 0.0) return j;
      B[j - 1] /= x(j, j);
      if (j > 1) blas::DAXPY(j - 1, -B[j - 1], x.col(1, j), B);
    }
  }
  for (int j = reflections; j >= 1; --j) {
    if (want_rsd && RSD != nullptr) apply_reflection(x, N, j, QRAUX[j - 1], RSD);
    if (want_xb && XB != nullptr) apply_reflection(x, N, j, QRAUX[j - 1], XB);
  }
  return 0;
}

}  // namespace devarev::euler
