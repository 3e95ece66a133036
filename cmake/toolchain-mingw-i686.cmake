# Cross build of DEVarev32.dll for 32-bit Windows with Debian's MinGW-w64 (posix thread model).
# Usage: cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(DEVAREV_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${DEVAREV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DEVAREV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DEVAREV_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${DEVAREV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# float32 arithmetic in SSE registers, as on x86-64, instead of x87 extended precision; no FMA contraction.
# Windows callers (MSVC, Delphi, VB) keep only 4-byte stack alignment: assume that much at every function
# entry so that aligned SSE spills never fault. 64-bit file offsets and sizes in the C runtime calls.
set(_devarev_cpu_flags "-msse2 -mfpmath=sse -ffp-contract=off -mincoming-stack-boundary=2 -D_FILE_OFFSET_BITS=64")
set(CMAKE_C_FLAGS_INIT "${_devarev_cpu_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_devarev_cpu_flags}")

# The runtime (libgcc, libstdc++, winpthread) goes into the DLL: it needs only Windows system DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Find modules of the cross build (GoogleTest for the Windows test programs).
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/../win32/cmake)

# Test programs (gtest discovery and ctest) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../win32/wine-run.sh)
