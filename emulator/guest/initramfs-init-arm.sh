#!/bin/busybox sh
# First stage of the ARM guest: its initramfs stays the root file system.
# Mounts the host's root file system read-only under /emu/host (9p over
# virtio-mmio) and the writable output share, then hands over to the
# emulator's own init, built for this guest, as process 1.
export PATH=/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for mod in virtio_mmio 9pnet_virtio 9p; do
  modprobe "$mod" || echo "emu: modprobe $mod failed"
done
# The transport's devices show up once the driver has probed them.
i=0
while [ "$(cat /sys/bus/virtio/drivers/9pnet_virtio/*/mount_tag 2>/dev/null | tr -d '\0' | grep -c -e hostroot -e emuout)" -lt 2 ] &&
  [ $i -lt 100 ]; do
  sleep 0.05
  i=$((i + 1))
done
mkdir -p /emu/host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /emu/host || exec sh
mount -t tmpfs -o mode=0755 run /run
mkdir -p /run/emu/out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 emuout /run/emu/out || exec sh
boot=$(sed -n 's/.*emu\.boot=\([^ ]*\).*/\1/p' /proc/cmdline)
conf=/run/emu/out/${boot:-boot0}.conf
. "$conf"
exec "$EMU_INIT" /usr/bin/busybox sh "$EMU_SRC/guest/runner.sh" "$conf"
