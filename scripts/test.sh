#!/usr/bin/env bash
# Sets up the machine, builds both libraries (Sarnix release, Sarnixd debug) and runs every test;
# then runs the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer, and each fuzz target for a bounded time (SARNIX_FUZZ_SECONDS,
# default 60) under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SARNIX_BUILD_DIR:-$root/build}
jobs=$(nproc)
"$root/scripts/setup.sh"

run_suite() {  # build directory, ctest arguments...
  local dir=$1
  shift
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 900 "$@"
}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"
run_suite "$build"

cmake -S "$root" -B "$build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARNIX_SANITIZE=ON
cmake --build "$build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_suite "$build-asan"

cmake -S "$root" -B "$build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARNIX_TSAN=ON -DSARNIX_BUILD_TOOLS=OFF
cmake --build "$build-tsan" -j"$jobs" --target sarnix_internal_tests Sarnix_api_tests
TSAN_OPTIONS=halt_on_error=1 run_suite "$build-tsan" -R 'Thread|Concurrent|Multithread'

SARNIX_FUZZ_BUILD_DIR="$build-fuzz" "$root/scripts/fuzz.sh" "${SARNIX_FUZZ_SECONDS:-60}"
