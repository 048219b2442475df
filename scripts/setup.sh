#!/usr/bin/env bash
# Installs everything Sarnix needs to build and test on a Debian machine. Never prompts.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev
          libegl-dev libgl-dev libgl1-mesa-dri libassimp-dev zlib1g-dev libpng-dev libcli11-dev nlohmann-json3-dev apitrace
          binutils valgrind man-db clang libclang-rt-dev)
# Benchmark-only peers, installed with --bench.
[ "${1:-}" = "--bench" ] && packages+=(libcgal-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
