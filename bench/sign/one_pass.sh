#!/usr/bin/env bash
# The CPU of a keyed -check against plain hashing of the same 96 MiB
# package, as medians of interleaved pairs: the host build against
# sha256sum, and the keyed device build under qemu-arm-static against the
# armhf openssl (unpacked here from Debian's packages, never installed).
#
#   bench/sign/one_pass.sh HOST_BUILD [DEVICE_BUILD] [one_pass.py options]
#
# HOST_BUILD and DEVICE_BUILD are configured with -DUPDATE_PACKAGE_KEYS
# holding tests/sign/keys/test-only-ec.pub.pem (the host's may hold more).
set -euo pipefail
cd "$(dirname "$0")/../.."
host=$1
shift
device=
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  device=$1
  shift
fi
args=("$host")
if [ -n "$device" ]; then
  root=build/deps/armhf-openssl
  if [ ! -x "$root/usr/bin/openssl" ]; then
    rm -rf "$root.debs" "$root"
    mkdir -p "$root.debs"
    (cd "$root.debs" && apt-get download -q openssl:armhf libssl3:armhf 2>&1 |
      grep -v 'couldn.t be accessed by user ._apt.' || true)
    for deb in "$root.debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  fi
  args+=("$device" "$root")
fi
exec tests/integration/fetch/isolated.sh /usr/bin/python3 bench/sign/one_pass.py "${args[@]}" "$@"
