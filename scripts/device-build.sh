#!/usr/bin/env bash
# Builds the recorder's executable: one static 32-bit ARM (arm-linux-gnueabihf)
# program with libcurl over mbed TLS and Mini-XML, from a clean clone on a
# fresh Debian machine (as root: it installs what it needs).
#
#   scripts/device-build.sh [--host-static] [CMAKE_ARGS...]
#
# Result: build/device/update (with symbols) and build/device/bin/update
# (stripped, what goes onto the device). The device's unit tests and checks
# are built too: `ctest --test-dir build/device -L 'unit|device'` runs them
# under qemu-arm-static; `-L emulator` runs the emulator's ARM guest
# scenarios on Debian's armhf kernel (left out with -DUPDATE_EMULATOR=OFF).
# With --host-static it builds the fully static host executable the same way
# (lean libcurl over mbed TLS) in build/static instead.
set -euo pipefail
cd "$(dirname "$0")/.."
target=device
if [ "${1:-}" = "--host-static" ]; then
  target=host-static
  shift
fi

bash scripts/setup.sh base device

if [ "$target" = device ]; then
  triplet=arm-linux-gnueabihf
  dir=build/device
  cmake_args=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake)
else
  triplet="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
  dir=build/static
  cmake_args=(-DUPDATE_STATIC=ON)
fi
prefix="build/deps/curl-$triplet"
bash scripts/build-curl-mbedtls.sh "$triplet" "$prefix"
# The ARM guest of the recorder emulator boots Debian's armhf kernel; unless
# the emulator is left out, fetch and unpack it.
if [ "$target" = device ] && [[ " $* " != *" -DUPDATE_EMULATOR=OFF "* ]]; then
  bash scripts/setup.sh emulator
  bash scripts/arm-guest.sh build/deps/arm-guest
  cmake_args+=(-DUPDATE_ARM_GUEST="$PWD/build/deps/arm-guest")
fi

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_CURL_PREFIX="$PWD/$prefix" \
  "${cmake_args[@]}" "$@"
cmake --build "$dir" -j"$(nproc)"

if [ "$target" = device ]; then
  mkdir -p "$dir/bin"
  "$triplet-strip" -o "$dir/bin/update" "$dir/update"
  kind="$(file -b "$dir/bin/update")"
  case "$kind" in
    "ELF 32-bit LSB executable, ARM, EABI5"*"statically linked"*) ;;
    *) echo "device-build: unexpected executable: $kind" >&2; exit 1 ;;
  esac
  echo "device executable: $dir/bin/update ($(stat -c %s "$dir/bin/update") bytes stripped)"
  echo "  $kind"
else
  echo "static host executable: $dir/update"
  file -b "$dir/update"
fi
