#!/usr/bin/env bash
# Installs a build into a temporary prefix, moves the installed tree elsewhere (nothing in it may
# point back to where it was installed) and uses it as an outside project would: a CMake project
# with find_package(Sarnix), a plain cc build with pkg-config, the installed tool and its manual.
# Arguments: build directory, work directory, version (MAJOR.MINOR.PATCH), whether the tool is
# built (ON/OFF), C compiler flags the consumers need (a sanitizer's), may be empty.
set -euo pipefail
build=$1 work=$2 version=$3 tool=$4 flags=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
major=${version%%.*}
CMAKE=${CMAKE:-cmake}
fail() { echo "package check failed: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$CMAKE" --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved
libdir=$(dirname "$(find "$prefix" -name "libSarnix.so.$version" -print -quit)")
[ -n "$libdir" ] || fail "libSarnix.so.$version not installed"
cmp -s "$here/../../include/sarnix.h" "$prefix/include/sarnix.h" || fail "installed header differs"
[ -f "$prefix/share/doc/Sarnix/README.md" ] || fail "README not installed"

for lib in Sarnix Sarnixd; do
  soname=$(readelf -d "$libdir/lib$lib.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib has SONAME '$soname'"
  [ "$(readlink "$libdir/lib$lib.so.$major")" = "lib$lib.so.$version" ] || fail "lib$lib.so.$major link"
  [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.$major" ] || fail "lib$lib.so link"
done

# Runs a consumer: the release library answers quietly, the debug library reports the error.
check_consumer() {  # executable, whether it uses the debug library (yes/no)
  local out err
  out=$("$1" 2>"$work/stderr") || fail "$1 failed: $(cat "$work/stderr")"
  err=$(cat "$work/stderr")
  [ "$out" = "Sarnix $version" ] || fail "$1 printed '$out'"
  if [ "$2" = yes ]; then
    [[ $err == *"Sarnix error: enumeration value out of range!"* ]] || fail "$1 did not use the debug library"
  else
    [ -z "$err" ] || fail "$1 wrote '$err' to standard error"
  fi
}

consumer=$work/cmake-consumer
configure() {  # version wanted
  "$CMAKE" -S "$here/consumer" -B "$consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$flags" -DSARNIX_VERSION_WANTED="$1" >"$work/configure.log" 2>&1
}
# Another major version, older or newer, is not compatible.
others=$((major + 1))
[ "$major" -eq 0 ] || others+=" $((major - 1)).0"
for other in $others; do
  if configure "$other" || ! grep -q "considered but not accepted" "$work/configure.log"; then
    fail "find_package(Sarnix $other) did not reject version $version"
  fi
done
configure "$major.0" || fail "find_package(Sarnix $major.0): $(cat "$work/configure.log")"
"$CMAKE" --build "$consumer" >"$work/build.log" 2>&1 || fail "consumer build: $(cat "$work/build.log")"
check_consumer "$consumer/consumer" no
check_consumer "$consumer/consumer_debug" yes

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion sarnix)" = "$version" ] || fail "pkg-config version"
for module in sarnix sarnixd; do
  # shellcheck disable=SC2046,SC2086
  cc -std=c99 -Wall -Werror $flags "$here/consumer/main.c" -o "$work/pc-$module" \
    $(pkg-config --cflags --libs $module) -Wl,-rpath,"$(pkg-config --variable=libdir $module)"
done
check_consumer "$work/pc-sarnix" no
check_consumer "$work/pc-sarnixd" yes
# The installed examples build the same way.
example=$prefix/share/doc/Sarnix/examples/parameterize_torus.c
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Werror $flags "$example" -o "$work/example" $(pkg-config --cflags --libs sarnix) -lm \
  -Wl,-rpath,"$(pkg-config --variable=libdir sarnix)" || fail "$example does not build"
"$work/example" "$work/torus.obj" >/dev/null || fail "$example does not run"
grep -q '^vt ' "$work/torus.obj" || fail "$example wrote no texture coordinates"

if [ "$tool" = ON ]; then
  "$prefix/bin/sarnix" --help >/dev/null || fail "installed sarnix does not run"
  page=$(PATH="$prefix/bin:$PATH" man -w sarnix) || fail "man sarnix finds no page"
  [ "$page" = "$prefix/share/man/man1/sarnix.1" ] || fail "man sarnix finds $page"
  warnings=$(PATH="$prefix/bin:$PATH" MANWIDTH=80 man --warnings -P cat sarnix 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man sarnix: $warnings"
fi
echo "package installs, moves and builds consumers"
