#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer, replays
# the recorded findings, then fuzzes each target for the given seconds (default 60) starting from
# the seed corpus. Fails when any target finds a crash, a leak, undefined behaviour, a failed check
# or an input that runs too long. Findings are written to <build>/findings/<target>/.
#   SARNIX_FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   SARNIX_FUZZ_WORKERS    parallel fuzzing processes per target (default 1)
#   SARNIX_FUZZ_TARGETS    targets to run (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${SARNIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
workers=${SARNIX_FUZZ_WORKERS:-1}
targets=${SARNIX_FUZZ_TARGETS:-mesh_build pipeline mesh_files}
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
"$root/scripts/setup.sh"

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARNIX_FUZZ=ON \
  -DSARNIX_BUILD_TESTS=OFF -DSARNIX_BUILD_TOOLS=OFF \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$jobs" --target sarnix_pool_tests $(for t in $targets; do printf '%s_fuzzer ' "$t"; done)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0
failed=()
# A use after free inside a pool chunk is only caught when freed blocks are poisoned.
mkdir -p "$build/findings"
if ! "$build/tests/fuzz/sarnix_pool_tests" >"$build/findings/pool_tests.log" 2>&1 ||
   ! grep -q 'OK \] BlockPoolsDeathTest.UseOfAFreedBlockIsCaughtUnderAddressSanitizer' "$build/findings/pool_tests.log"; then
  echo "fuzz: the pool tests fail or do not poison freed blocks (see $build/findings/pool_tests.log)"
  failed+=(pool_tests)
fi
for target in $targets; do
  binary="$build/tests/fuzz/${target}_fuzzer"
  seeds="$root/tests/fuzz/corpus/$target"
  regressions="$root/tests/fuzz/regressions/$target"
  findings="$build/findings/$target"
  corpus="$build/corpus/$target"
  mkdir -p "$findings" "$corpus"
  # The debug library prints progress on standard output: close it. An input counts as hanging
  # after two minutes: a loaded machine makes the solver threads of many small patches slow.
  options=(-close_fd_mask=1 -timeout=120 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1
           -artifact_prefix="$findings/")
  if [ -d "$regressions" ] && ! "$binary" "${options[@]}" "$regressions"/* >"$findings/replay.log" 2>&1; then
    echo "fuzz $target: a recorded finding fails again (see $findings/replay.log)"
    failed+=("$target")
    continue
  fi
  [ "$workers" -gt 1 ] && options+=(-fork="$workers")
  echo "fuzz $target: ${seconds}s on $workers worker(s)"
  if ! "$binary" "${options[@]}" -max_total_time="$seconds" "$corpus" "$seeds" >"$findings/fuzz.log" 2>&1; then
    echo "fuzz $target: finding in $findings (log: $findings/fuzz.log)"
    tail -n 40 "$findings/fuzz.log"
    failed+=("$target")
    continue
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "$findings/fuzz.log" | sed "s/^/fuzz $target: /" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
