# Cross build for Windows: Debian has no MinGW-w64 BLAS, so find_package(BLAS) is answered with the
# project's own level-1 routines (the only BLAS routines the library calls), built by the same toolchain.
# The toolchain file puts this folder first on CMAKE_MODULE_PATH; native builds never see it.
if(NOT TARGET devarev_blas_level1)
  add_library(devarev_blas_level1 STATIC ${CMAKE_CURRENT_LIST_DIR}/../blas/level1_blas.cpp)
  set_target_properties(devarev_blas_level1 PROPERTIES CXX_VISIBILITY_PRESET hidden)
endif()
set(BLAS_LIBRARIES devarev_blas_level1)
set(BLAS_LINKER_FLAGS "")
set(BLAS_FOUND TRUE)
message(STATUS "BLAS: the project's level-1 routines (win32/blas) for the Windows DLL")
