# Libraries the core links, one section per subsystem.

# ---- Euler deconvolution: the QR least-squares solver calls the level-1 BLAS (DAXPY, DDOT, DSCAL,
# DSWAP, DNRM2, DCOPY) through their Fortran names.
find_package(BLAS REQUIRED)
target_link_libraries(devarev_core PUBLIC ${BLAS_LIBRARIES})
