// The six double-precision level-1 BLAS routines used by the QR solver (unit strides at our call
// sites), as inlined loops of our own: sums in index order, as the reference routines form them, so
// the native library and the Windows DLL compute the same values and no BLAS library is linked.
#pragma once

#include "euler/level1.h"

namespace devarev::euler::blas {

inline double DDOT(int n, const double* x, const double* y) { return blas1::dot(n, x, 1, y, 1); }
inline double DNRM2(int n, const double* x) { return blas1::nrm2(n, x, 1); }
inline void DAXPY(int n, double alpha, const double* x, double* y) { blas1::axpy(n, alpha, x, 1, y, 1); }
inline void DSCAL(int n, double alpha, double* x) { blas1::scal(n, alpha, x, 1); }
inline void DSWAP(int n, double* x, double* y) { blas1::swap(n, x, 1, y, 1); }
inline void DCOPY(int n, const double* x, double* y) { blas1::copy(n, x, 1, y, 1); }

}  // namespace devarev::euler::blas
