#!/usr/bin/env bash
# Builds a lean static mbed TLS 3.6 from Debian's own mbedtls source package
# (fetched with `apt-get source`, Debian's patches applied by dpkg-source as
# its packaging does), for one target, with the tool's configuration
# (scripts/mbedtls_config.h). The version is pinned in scripts/versions.sh.
#
#   scripts/build-mbedtls.sh TRIPLET PREFIX
#
# TRIPLET is a Debian multiarch triplet (arm-linux-gnueabihf for the device,
# the machine's own for the host builds). The result (lib/libmbedtls.a,
# libmbedx509.a, libmbedcrypto.a, include/) lands in PREFIX and is kept
# there: a second run with the same source version and configuration does
# nothing.
set -euo pipefail
. "$(dirname "$0")/dep-build-args.sh"
config_h="$root/scripts/mbedtls_config.h"
cflags="-O2 -ffunction-sections -fdata-sections"

if [ "$triplet" = "$(dpkg-architecture -qDEB_BUILD_MULTIARCH)" ]; then
  cc=gcc
  cross=()
else
  cc="$triplet-gcc"
  cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${triplet%%-*}")
fi
command -v "$cc" >/dev/null || { echo "$0: no compiler $cc" >&2; exit 1; }

# Debian's source package, through apt (deb-src entries added when missing).
mkdir -p "$deps/src"
"$root/scripts/enable-deb-src.sh" mbedtls "$mbedtls_release"
version="$(bash "$root/scripts/fetch-source.sh" mbedtls "$mbedtls_upstream" "$deps/src")"
src="$deps/src/mbedtls-$version"
stamp_text="mbedtls $version|$triplet|$cc|$cflags|$(sha256sum <"$config_h" | cut -d' ' -f1)"
if [ -f "$prefix/lib/libmbedcrypto.a" ] && [ "$(cat "$prefix/.config-stamp" 2>/dev/null)" = "$stamp_text" ]; then
  echo "lean mbed TLS $version for $triplet is up to date in $prefix"
  exit 0
fi

if [ ! -f "$src/.prepared" ]; then
  rm -rf "$src"
  dpkg-source -x "$deps/src/mbedtls_${version#*:}.dsc" "$src" >/dev/null
  touch "$src/.prepared"
fi
# The configuration goes where Debian's packaging edits it, so that the
# installed headers carry it too.
cp "$config_h" "$src/include/mbedtls/mbedtls_config.h"

work="$deps/build-mbedtls-$triplet"
rm -rf "$work" "$prefix"
cmake -S "$src" -B "$work" "${cross[@]}" -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DENABLE_PROGRAMS=OFF \
  -DENABLE_TESTING=OFF -DGEN_FILES=OFF -DMBEDTLS_FATAL_WARNINGS=OFF >"$deps/build-mbedtls-$triplet.log" 2>&1 ||
  { tail -40 "$deps/build-mbedtls-$triplet.log" >&2; exit 1; }
cmake --build "$work" -j"$jobs" >>"$deps/build-mbedtls-$triplet.log" 2>&1 ||
  { tail -40 "$deps/build-mbedtls-$triplet.log" >&2; exit 1; }
cmake --install "$work" >/dev/null
printf '%s' "$stamp_text" >"$prefix/.config-stamp"
echo "lean mbed TLS $version (upstream $mbedtls_upstream) for $triplet in $prefix"
