#!/usr/bin/env bash
# Sets up the machine, builds the libraries and the sarnix tool, and runs `sarnix demo`:
# the built-in double torus is cut, parameterized and written to out/demo/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SARNIX_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target sarnix
"$build/tools/sarnix" demo -o "$root/out/demo" "$@"
