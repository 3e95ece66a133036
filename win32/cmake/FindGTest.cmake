# Cross build for Windows: GoogleTest built from the sources that Debian's libgtest-dev ships
# (/usr/src/googletest) with the same toolchain, so that the unit tests run under Wine. The tests of
# this directory also get the small POSIX layer of win32/test_compat (dlopen over LoadLibrary, mkdtemp).
set(_devarev_gtest_source /usr/src/googletest)
if(NOT TARGET gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${_devarev_gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
foreach(_t gtest gtest_main gmock gmock_main)
  if(TARGET ${_t} AND NOT TARGET GTest::${_t})
    add_library(GTest::${_t} ALIAS ${_t})
  endif()
endforeach()
set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)
include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/../test_compat)
add_compile_options(-include ${CMAKE_CURRENT_LIST_DIR}/../test_compat/posix_compat.h)
