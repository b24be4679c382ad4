#!/bin/busybox sh
# First stage of the emulator's guest: mount the host's root file system
# (read-only 9p) under a tmpfs overlay, mount the writable output share, and
# hand over to the emulator's own init in that root.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /mnt/host /mnt/rw /newroot
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
while read -r mod; do
  insmod "/modules/$mod" || echo "emu: insmod $mod failed"
done < /modules/order
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /mnt/host || exec sh
mount -t tmpfs -o mode=0755 rw /mnt/rw
mkdir -p /mnt/rw/upper /mnt/rw/work
mount -t overlay -o lowerdir=/mnt/host,upperdir=/mnt/rw/upper,workdir=/mnt/rw/work overlay /newroot || exec sh
# The host's files stay reachable under /emu/host even where the guest
# mounts its own /tmp, /var or /run over them.
mkdir -p /newroot/emu/host
mount --bind /mnt/host /newroot/emu/host
mount -t tmpfs -o mode=0755 run /newroot/run
mkdir -p /newroot/run/emu/out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 emuout /newroot/run/emu/out || exec sh
# Which boot of the run this is: its settings are OUT/<name>.conf.
boot=$(sed -n 's/.*emu\.boot=\([^ ]*\).*/\1/p' /proc/cmdline)
conf=/run/emu/out/${boot:-boot0}.conf
. "/newroot$conf"
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
mount --move /dev /newroot/dev
exec switch_root /newroot "$EMU_INIT" /usr/bin/busybox sh "$EMU_SRC/guest/runner.sh" "$conf"
