#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer, replays
# the recorded findings, then fuzzes each target for the given seconds (default 60) starting from
# the seed corpus. Fails when any target finds a crash, a leak, undefined behaviour, a failed check
# or an input that runs too long. Findings are written to <build>/findings/<target>/.
#   SARNIX_FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   SARNIX_FUZZ_WORKERS    parallel fuzzing processes per target (default 1)
#   SARNIX_FUZZ_TARGETS    targets to run (default: all), fuzzed side by side
#   SARNIX_JOBS            parallel build jobs (default: the number of processors)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${SARNIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
workers=${SARNIX_FUZZ_WORKERS:-1}
targets=${SARNIX_FUZZ_TARGETS:-mesh_build pipeline mesh_files sampling}
jobs=${SARNIX_JOBS:-$(nproc)}
"$root/scripts/setup.sh"
# Ninja compiles every target's sources at once, where make first waits for the libraries each
# target links; a build directory made before keeps its generator.
command -v ninja >/dev/null && export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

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
# Replays and fuzzes one target; its output goes to its findings directory, its verdict to the
# file "verdict" there ("ok" or what failed).
fuzz_target() {  # target
  local target=$1
  local binary="$build/tests/fuzz/${target}_fuzzer"
  local seeds="$root/tests/fuzz/corpus/$target"
  local regressions="$root/tests/fuzz/regressions/$target"
  local findings="$build/findings/$target"
  local corpus="$build/corpus/$target"
  mkdir -p "$findings" "$corpus"
  # The debug library prints progress on standard output: close it. An input counts as hanging
  # after two minutes: a loaded machine makes the solver threads of many small patches slow.
  local options=(-close_fd_mask=1 -timeout=120 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1
                 -artifact_prefix="$findings/")
  if [ -d "$regressions" ] && ! "$binary" "${options[@]}" "$regressions"/* >"$findings/replay.log" 2>&1; then
    echo "a recorded finding fails again (see $findings/replay.log)" >"$findings/verdict"
    return
  fi
  [ "$workers" -gt 1 ] && options+=(-fork="$workers")
  if ! "$binary" "${options[@]}" -max_total_time="$seconds" "$corpus" "$seeds" >"$findings/fuzz.log" 2>&1; then
    echo "finding in $findings (log: $findings/fuzz.log)" >"$findings/verdict"
    return
  fi
  echo ok >"$findings/verdict"
}

# The targets fuzz side by side, so the whole run takes about the given seconds.
echo "fuzz: ${targets// /, } for ${seconds}s each on $workers worker(s), side by side"
for target in $targets; do
  rm -f "$build/findings/$target/verdict"
  fuzz_target "$target" &
done
wait
for target in $targets; do
  findings="$build/findings/$target"
  verdict=$(cat "$findings/verdict" 2>/dev/null || echo "did not finish")
  if [ "$verdict" != ok ]; then
    echo "fuzz $target: $verdict"
    [ "${verdict#finding}" != "$verdict" ] && tail -n 40 "$findings/fuzz.log"
    failed+=("$target")
    continue
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "$findings/fuzz.log" | sed "s/^/fuzz $target: /" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
