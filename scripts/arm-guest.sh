#!/usr/bin/env bash
# Fetches and unpacks what the ARM recorder guest of the emulator boots:
# Debian's armhf kernel (linux-image-armmp) with its modules, the headers and
# the kernel build scripts of the same version (the recorder's kernel
# modules are cross-built against them), BusyBox (static) and dash, the
# guest's shell. The packages are only unpacked, never installed.
#
#   scripts/arm-guest.sh DIR
#
# Result: DIR/root (the unpacked packages), DIR/kernel-version. Nothing is
# fetched again when DIR/root already holds the current kernel.
set -euo pipefail
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
arch=armhf
dpkg --print-foreign-architectures | grep -qx "$arch" || {
  echo "arm-guest: the $arch architecture is not enabled (scripts/setup.sh device adds it)" >&2
  exit 1
}
kver=$(apt-cache depends "linux-image-armmp:$arch" | sed -n 's/^ *Depends: linux-image-\([0-9][^ :]*-armmp\)\(:'"$arch"'\)\{0,1\}$/\1/p' | head -n 1)
if [ -z "$kver" ]; then
  echo "arm-guest: no linux-image-armmp:$arch known to apt (apt-get update?)" >&2
  exit 1
fi
if [ "$(cat "$dir/kernel-version" 2>/dev/null)" = "$kver" ] && [ -f "$dir/root/boot/vmlinuz-$kver" ]; then
  echo "arm-guest: $kver already unpacked in $dir/root"
  exit 0
fi
pkgver=$(apt-cache show "linux-image-$kver:$arch" | sed -n 's/^Version: //p' | head -n 1)
# The build scripts of the headers are host programs: the host's own
# architecture, the same source version.
kbuild=linux-kbuild-${kver%%.0-*}
debs="$dir/debs"
rm -rf "$debs" "$dir/root" "$dir/kernel-version"
mkdir -p "$debs"
(cd "$debs" && apt-get download -q "linux-image-$kver:$arch" "linux-headers-$kver:$arch" \
  "linux-headers-${kver%-armmp}-common=$pkgver" "$kbuild=$pkgver" "busybox-static:$arch" "dash:$arch" \
  2>&1 | grep -v 'couldn.t be accessed by user ._apt.' || true)
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
# The headers name the common headers and the build scripts by absolute
# paths of an installed system: point them into the unpacked tree.
hdr="$dir/root/usr/src/linux-headers-$kver"
common="$dir/root/usr/src/linux-headers-${kver%-armmp}-common"
[ -f "$hdr/Makefile" ] && [ -d "$common" ] && [ -d "$dir/root/usr/lib/$kbuild" ] || {
  echo "arm-guest: incomplete download in $debs" >&2
  exit 1
}
sed -i "s#/usr/src/linux-headers-${kver%-armmp}-common#$common#" "$hdr/Makefile"
for link in scripts tools; do
  rm -f "$hdr/$link"
  ln -s "$dir/root/usr/lib/$kbuild/$link" "$hdr/$link"
done
# The common headers' own links to the build scripts, likewise.
for link in "$common"/scripts "$common"/tools; do
  [ -L "$link" ] || continue
  rm -f "$link"
  ln -s "$dir/root/usr/lib/$kbuild/$(basename "$link")" "$link"
done
# The modules' dependency lists, which the package's own scripts would make.
/usr/sbin/depmod -b "$dir/root" "$kver"
echo "$kver" > "$dir/kernel-version"
echo "arm-guest: $kver unpacked in $dir/root"
