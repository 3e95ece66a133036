#!/usr/bin/env bash
# Builds DEVarev32.dll with MinGW-w64 and the native libDEVarev32.so, runs the same test host against
# both (the Windows one under Wine) and compares every output file.
# Then runs the unit tests of the Windows build under Wine.
# Usage: win32/run-test.sh [WORK_DIR]   (default build-win32; the native library goes to WORK_DIR/native)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
WORK=${1:-build-win32}
JOBS=${JOBS:-$(nproc)}
CROSS="$WORK/dll"
NATIVE="$WORK/native"
OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DDEVAREV_TESTS=OFF -DDEVAREV_BENCH=OFF -DDEVAREV_CLI=OFF)

stage() { echo "== $1 (at ${SECONDS}s)"; }

bash win32/install-toolchain.sh

export WINEPREFIX="$ROOT/$WORK/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Stop the wine server of this prefix (and only it) when the script ends.
trap 'wineserver -k 2>/dev/null || true' EXIT

stage "Wine prefix"
# Created once up front: the test discovery of the build then starts many Wine processes at once.
mkdir -p "$WORK"
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1 || true

stage "native library"
cmake -S . -B "$NATIVE" "${OPTIONS[@]}" >/dev/null
cmake --build "$NATIVE" --target DEVarev32 -j "$JOBS"

stage "Windows DLL and unit tests"
# The unit tests are built for Windows too (GoogleTest from Debian's sources) and run under Wine below.
# Every test program but the command's (the devarev command is Linux-only and not built here).
TEST_TARGETS=()
for dir in tests/*/; do
  sub=$(basename "$dir")
  [ "$sub" = cli ] && continue
  compgen -G "$dir*.cpp" >/dev/null && TEST_TARGETS+=("test_$sub")
done
cmake -S . -B "$CROSS" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" "${OPTIONS[@]}" \
  -DDEVAREV_TESTS=ON >/dev/null
cmake --build "$CROSS" -j "$JOBS" --target DEVarev32 "${TEST_TARGETS[@]}"
DLL="$CROSS/DEVarev32.dll"

stage "exports and imports of DEVarev32.dll"
# Expected: for every entry of the table, NAME and _NAME@bytes, and no other name.
python3 win32/check_exports.py "$DLL" "$CROSS/generated/entry_table.inc"

python3 win32/check_readme.py README.md include i686-w64-mingw32-gcc-posix

stage "test hosts"
# The loader (win32/host/loader.cpp) and the job files, with the library's table of entry points.
HOST_FLAGS=(-std=c++20 -O2 -Wall -Wextra -Iinclude "-I$CROSS/generated")
g++ "${HOST_FLAGS[@]}" win32/host/*.cpp -ldl -o "$WORK/host"
i686-w64-mingw32-g++-posix "${HOST_FLAGS[@]}" -msse2 -mfpmath=sse -ffp-contract=off win32/host/*.cpp \
  -static -static-libgcc -static-libstdc++ -o "$WORK/host.exe"

rm -rf "$WORK/out-native" "$WORK/out-wine"
mkdir -p "$WORK/out-native" "$WORK/out-wine"

stage "native run"
(cd "$WORK/out-native" && "$ROOT/$WORK/host" "$ROOT/$NATIVE/libDEVarev32.so")

stage "Windows run under Wine"
WIN_DLL=$(winepath -w "$ROOT/$DLL" 2>/dev/null)
# The host exits with 1 when a check failed; any other nonzero status is a crash. A crash is run once
# more in a fresh folder (Wine itself now and then dies while a process exits); a second one fails.
run_windows_host() {
  rm -rf "$WORK/out-wine" && mkdir -p "$WORK/out-wine"
  (cd "$WORK/out-wine" && wine "$ROOT/$WORK/host.exe" "$WIN_DLL")
}
status=0
run_windows_host || status=$?
if [ "$status" -gt 1 ]; then
  echo "Windows host ended with status $status: running it once more"
  run_windows_host
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi

stage "comparison"
python3 win32/compare.py "$WORK/out-native" "$WORK/out-wine"

stage "unit tests of the Windows build under Wine"
# Under heavy parallel load a Wine process now and then dies with SIGSEGV while exiting, after its
# test has passed (seen in 4 of 30 runs of 241 test processes); a failing test gets two more tries.
(cd "$CROSS" && ctest -j "$JOBS" --output-on-failure --repeat until-pass:3 -E '^test_cli_NOT_BUILT$')
echo "win32-test took ${SECONDS}s"
