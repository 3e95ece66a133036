#!/usr/bin/env bash
# Builds the fuzz harnesses with clang and runs each for SECONDS (default 180) of wall time.
# Usage: fuzz/run.sh [SECONDS] [harness ...]    (harnesses: grid points sizes mesh fourn_euler names)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_BUILD:-$here/../build-fuzz}
seconds=${1:-180}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(grid points sizes mesh fourn_euler names)

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
for h in "${harnesses[@]}"; do
  corpus=$build/corpus/$h
  artifacts=$build/artifacts/$h/
  mkdir -p "$corpus" "$artifacts"
  timeout=10
  [ "$h" = points ] && timeout=30  # rotated MINC jobs over far-spread points are slow under the sanitizers
  echo "== fuzz_$h for ${seconds}s"
  if ! "$build/fuzz_$h" "$corpus" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 >"$build/fuzz_$h.log" 2>&1; then
    echo "   finding: see $build/fuzz_$h.log and $artifacts"
    status=1
  fi
  grep -E "^#[0-9]+.*DONE|stat::number_of_executed_units" "$build/fuzz_$h.log" | tail -2 || true
done
exit $status
