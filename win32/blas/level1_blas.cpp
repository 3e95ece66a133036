// Fortran-interface level-1 BLAS (ddot_, dnrm2_, daxpy_, dscal_, dswap_, dcopy_) for the Windows DLL.
#include "level1.h"

using namespace devarev;

extern "C" {
// Fortran passes scalars by address, so n and the strides are dereferenced before the kernel runs
// and must point to valid integers even when n is 0.
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy) {
  return blas1::dot(*n, x, *incx, y, *incy);
}
double dnrm2_(const int* n, const double* x, const int* incx) { return blas1::nrm2(*n, x, *incx); }
// Updates y in place: alpha 2, x = {1, 2} and y = {10, 20} with unit strides give y = {12, 24}.
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy) {
  blas1::axpy(*n, *alpha, x, *incx, y, *incy);
}
void dscal_(const int* n, const double* alpha, double* x, const int* incx) { blas1::scal(*n, *alpha, x, *incx); }
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy) {
  blas1::swap(*n, x, *incx, y, *incy);
}
// The source x comes before the destination y, the reverse of memcpy.
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy) {
  blas1::copy(*n, x, *incx, y, *incy);
}
}
