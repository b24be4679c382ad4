#!/bin/sh
# Builds the emulator's initramfs: Debian's static BusyBox, the first-stage
# init and the kernel package's modules for virtio 9p and overlayfs.
# Usage: mkinitramfs.sh OUTPUT KERNEL_VERSION INIT_SCRIPT
set -eu
out=$1 kver=$2 init=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/modules"
cp /usr/bin/busybox "$work/bin/busybox"
cp "$init" "$work/init"
chmod 755 "$work/init"
: > "$work/modules/order"
for m in virtio_pci 9pnet_virtio 9p overlay; do
  modprobe -S "$kver" --show-depends "$m" | while read -r cmd path _; do
    [ "$cmd" = insmod ] || continue
    name=$(basename "$path")
    grep -qx "$name" "$work/modules/order" && continue
    cp "$path" "$work/modules/$name"
    echo "$name" >> "$work/modules/order"
  done
done
(cd "$work" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) > "$out.tmp"
mv "$out.tmp" "$out"
