// The six double-precision level-1 BLAS routines that the Euler QR solver calls. Fortran semantics: n < 1 does
// nothing; a negative increment walks the vector from its far end (dot, axpy, copy, swap); scal and
// nrm2 do nothing for an increment below 1. Sums run in index order, as the reference routines do.
#pragma once

#include <cmath>
#include <cstddef>

namespace devarev::euler::blas1 {

// Offset of the first element visited for a vector of n elements and increment inc.
inline std::ptrdiff_t first(int n, int inc) { return inc < 0 ? static_cast<std::ptrdiff_t>(1 - n) * inc : 0; }

inline double dot(int n, const double* x, int incx, const double* y, int incy) {
  double sum = 0.0;
  if (n < 1) return sum;
  std::ptrdiff_t ix = first(n, incx), iy = first(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) sum += x[ix] * y[iy];
  return sum;
}

inline void axpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
  if (n < 1 || alpha == 0.0) return;
  std::ptrdiff_t ix = first(n, incx), iy = first(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] += alpha * x[ix];
}

inline void copy(int n, const double* x, int incx, double* y, int incy) {
  if (n < 1) return;
  std::ptrdiff_t ix = first(n, incx), iy = first(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] = x[ix];
}

inline void swap(int n, double* x, int incx, double* y, int incy) {
  if (n < 1) return;
  std::ptrdiff_t ix = first(n, incx), iy = first(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) {
    double t = x[ix];
    x[ix] = y[iy];
    y[iy] = t;
  }
}

inline void scal(int n, double alpha, double* x, int incx) {
  if (n < 1 || incx < 1) return;
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n) * incx; i += incx) x[i] *= alpha;
}

// Euclidean norm without overflow or harmful underflow: the plain sum of squares while the largest
// magnitude lies in [2^-500, 2^500] (no square can overflow there, and squares that underflow are far
// below the rounding of the sum), otherwise the sum of squares of the values divided by the largest.
inline double nrm2(int n, const double* x, int incx) {
  if (n < 1 || incx < 1) return 0.0;
  const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(n) * incx;
  double largest = 0.0;
  for (std::ptrdiff_t i = 0; i < end; i += incx) {
    double a = std::fabs(x[i]);
    if (std::isnan(a)) return a;
    if (a > largest) largest = a;
  }
  if (largest == 0.0 || std::isinf(largest)) return largest;
  double sum = 0.0;
  if (largest >= std::ldexp(1.0, -500) && largest <= std::ldexp(1.0, 500)) {
    for (std::ptrdiff_t i = 0; i < end; i += incx) sum += x[i] * x[i];
    return std::sqrt(sum);
  }
  for (std::ptrdiff_t i = 0; i < end; i += incx) {
    double r = x[i] / largest;
    sum += r * r;
  }
  return largest * std::sqrt(sum);
}

}  // namespace devarev::euler::blas1
