#!/bin/sh
# Builds the ARM guest's initramfs, which stays its root file system:
# Debian's static armhf BusyBox with its applet links, dash as /bin/sh (with
# the armhf C library it needs), the first-stage init and the kernel
# package's modules for virtio-mmio 9p, NAND, mtdblock and UBI with their
# dependency lists.
# Usage: mkinitramfs-arm.sh OUTPUT GUEST_ROOT KERNEL_VERSION INIT_SCRIPT
set -eu
out=$1 groot=$2 kver=$3 init=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
libdir=/usr/lib/arm-linux-gnueabihf
mkdir -p "$work/usr/bin" "$work/usr/sbin" "$work/usr/lib/arm-linux-gnueabihf" "$work/etc" \
  "$work/proc" "$work/sys" "$work/dev" "$work/tmp" "$work/var" "$work/run" "$work/root"
# A merged /usr, as on the x86 guest: /bin/busybox is /usr/bin/busybox.
ln -s usr/bin "$work/bin"
ln -s usr/sbin "$work/sbin"
ln -s usr/lib "$work/lib"
cp "$groot/bin/busybox" "$work/usr/bin/busybox"
# The recorder's shell runs programs by PATH: BusyBox's own shell would run
# its applets (its tape "mt" among them) ahead of the recorder's programs.
cp "$groot/bin/dash" "$work/usr/bin/dash"
ln -s dash "$work/usr/bin/sh"
cp -L /usr/lib/arm-linux-gnueabihf/ld-linux-armhf.so.3 "$work/usr/lib/ld-linux-armhf.so.3"
cp -L "$libdir/libc.so.6" "$work/usr/lib/arm-linux-gnueabihf/libc.so.6"
# Every applet of BusyBox by its usual path (the list comes from the ARM
# program itself, run under user-mode emulation).
qemu-arm-static "$groot/bin/busybox" --list-full | while read -r path; do
  case $path in
  bin/sh | usr/bin/sh) continue ;;
  bin/* | sbin/*) path=usr/$path ;;
  esac
  [ -e "$work/$path" ] || ln -s /usr/bin/busybox "$work/$path"
done
echo "root:x:0:0:root:/root:/bin/sh" > "$work/etc/passwd"
echo "root:x:0:" > "$work/etc/group"
cp "$init" "$work/init"
chmod 755 "$work/init"
mods=lib/modules/$kver
mkdir -p "$work/usr/$mods"
for m in virtio_mmio 9pnet_virtio 9p nandsim mtdblock ubi loop; do
  deps=$(modprobe -d "$groot" -S "$kver" --show-depends "$m")
  echo "$deps" | while read -r cmd path _; do
    [ "$cmd" = insmod ] || continue
    rel=${path#"$groot"/}
    [ -e "$work/usr/$rel" ] && continue
    mkdir -p "$work/usr/$(dirname "$rel")"
    cp "$path" "$work/usr/$rel"
  done
done
cp "$groot/$mods/modules.builtin" "$groot/$mods/modules.builtin.modinfo" "$groot/$mods/modules.order" "$work/usr/$mods/"
depmod -b "$work" "$kver"
(cd "$work" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) > "$out.tmp"
mv "$out.tmp" "$out"
