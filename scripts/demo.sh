#!/usr/bin/env bash
# Sets up the machine, builds the libraries and the sarnix tool, and runs `sarnix demo`:
# the built-in double torus is cut, parameterized and written to out/demo/, with its cut layout,
# its geometry images, their reconstruction error and a preview of the mesh beside its geometry
# image. The pictures in docs/ are this demo's, run with --format png8.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SARNIX_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target sarnix
"$build/tools/sarnix" demo -o "$root/out/demo" "$@"
