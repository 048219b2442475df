#!/usr/bin/env bash
# Sets up the machine, builds both libraries (Sarnix release, Sarnixd debug) and runs every test;
# then runs the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer, and each fuzz target for a bounded time (SARNIX_FUZZ_SECONDS,
# default 60) under AddressSanitizer and UndefinedBehaviorSanitizer. Configure, build and test output goes to log files in
# each build directory; the terminal gets one line per step and a summary at the end.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SARNIX_BUILD_DIR:-$root/build}
jobs=${SARNIX_JOBS:-$(nproc)}
"$root/scripts/setup.sh" || exit 1
# Ninja compiles every target's sources at once, where make first waits for the libraries each
# target links; a build directory made before keeps its generator.
command -v ninja >/dev/null && export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

summary=()
failed=0

# Prints the log's lines that tell why a step failed: everything but passing tests and progress.
show_failure() {  # log file
  grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^\[ *[0-9]+%\]|^\[[0-9]+/[0-9]+\] |^ *Start +[0-9]+:|^-- ' "$1" | tail -n 200
  echo "(whole log: $1)"
}

# One sub-run: configure, build the targets, run ctest; records a summary line.
sub_run() {  # name, build directory, "cmake options", "build targets", ctest arguments...
  local name=$1 dir=$2 options=$3 targets=$4
  shift 4
  mkdir -p "$dir"
  local log=$dir/test-$name.log
  : >"$log"
  echo "$name: configuring and building (log: $log)"
  # shellcheck disable=SC2086
  if ! cmake -S "$root" -B "$dir" $options >>"$log" 2>&1 ||
     ! cmake --build "$dir" -j"$jobs" ${targets:+--target $targets} >>"$log" 2>&1; then
    show_failure "$log"
    summary+=("$(printf '%-8s build failed, see %s' "$name" "$log")")
    failed=1
    return
  fi
  echo "$name: testing"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 900 "$@" >>"$log" 2>&1
  local status=$?
  # ctest ends with "N% tests passed, F tests failed out of T".
  local counts
  counts=$(sed -n -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$log" | tail -n 1)
  if [ -z "$counts" ]; then
    show_failure "$log"
    summary+=("$(printf '%-8s ctest did not finish, see %s' "$name" "$log")")
    failed=1
    return
  fi
  local failures=${counts% *} total=${counts#* } skipped
  # Skipped tests count as passed in ctest's line; they are listed under "did not run".
  skipped=$(sed -n '/The following tests did not run:/,/^$/p' "$log" | grep -c -E '^[[:space:]]+[0-9]+ - ')
  summary+=("$(printf '%-8s %5d passed, %d failed, %d skipped' "$name" "$((total - failures - skipped))" \
    "$failures" "$skipped")")
  if [ "$status" -ne 0 ] || [ "$failures" -ne 0 ]; then
    show_failure "$log"
    failed=1
  fi
}

sub_run release "$build" "-DCMAKE_BUILD_TYPE=Release" ""
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  sub_run asan "$build-asan" "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARNIX_SANITIZE=ON" ""
TSAN_OPTIONS=halt_on_error=1 \
  sub_run tsan "$build-tsan" "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARNIX_TSAN=ON -DSARNIX_BUILD_TOOLS=OFF" \
  "sarnix_internal_tests Sarnix_api_tests" -R 'Thread|Concurrent|Multithread'

fuzz_seconds=${SARNIX_FUZZ_SECONDS:-60}
mkdir -p "$build-fuzz"
fuzz_log=$build-fuzz/test-fuzz.log
echo "fuzz: building and running every target for ${fuzz_seconds} s (log: $fuzz_log)"
if SARNIX_FUZZ_BUILD_DIR="$build-fuzz" "$root/scripts/fuzz.sh" "$fuzz_seconds" >"$fuzz_log" 2>&1; then
  summary+=("$(printf '%-8s every target ran %d s without a finding' fuzz "$fuzz_seconds")")
else
  show_failure "$fuzz_log"
  summary+=("$(printf '%-8s failed, see %s' fuzz "$fuzz_log")")
  failed=1
fi

echo
echo "summary:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
