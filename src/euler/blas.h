// The six double-precision level-1 BLAS routines used by the QR solver, called through the Fortran
// interface of the linked BLAS library (every argument by reference, unit strides at our call sites).
#pragma once

namespace devarev::euler::blas {

extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
}

inline constexpr int kUnit = 1;

inline double DDOT(int n, const double* x, const double* y) { return ddot_(&n, x, &kUnit, y, &kUnit); }
inline double DNRM2(int n, const double* x) { return dnrm2_(&n, x, &kUnit); }
inline void DAXPY(int n, double alpha, const double* x, double* y) { daxpy_(&n, &alpha, x, &kUnit, y, &kUnit); }
inline void DSCAL(int n, double alpha, double* x) { dscal_(&n, &alpha, x, &kUnit); }
inline void DSWAP(int n, double* x, double* y) { dswap_(&n, x, &kUnit, y, &kUnit); }
inline void DCOPY(int n, const double* x, double* y) { dcopy_(&n, x, &kUnit, y, &kUnit); }

}  // namespace devarev::euler::blas
