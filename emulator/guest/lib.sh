# Helpers for scenario scripts (sourced by the guest runner).
# $EMU_CASE is the scenario's directory on the host share (inputs written by
# the harness), $EMU_RESULT where its results go.

# Nandsim with the board's chip and partitions (in 128 KiB blocks: uboot,
# env, config, kernel, program, ActiveX, backenv; the rest of the chip is
# one more), reloaded fresh; extra nandsim parameters pass through
# (badblocks=, weakblocks=, weakpages=, gravepages=, bitflips=).
EMU_NAND_PARTS=6,4,80,64,778,63,4
emu_nand() {
  # UBI lets go of the chip only when it is unloaded.
  rmmod ubi 2>/dev/null
  rmmod nandsim 2>/dev/null
  /usr/sbin/modprobe nandsim id_bytes=0xec,0xf1,0x00,0x15 parts=$EMU_NAND_PARTS "$@" || return 1
  /usr/sbin/modprobe ubi
  # mtdblock's nodes appear through devtmpfs; wait for the configuration one.
  i=0
  while [ ! -e /dev/mtdblock3 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
}

# The NOR chip, mtd0: emu_nor_load SIZE_KIB ERASE_KIB, emu_nor_unload. On the
# x86 guest it is mtdram; the ARM guest's kernel has no RAM-backed NOR driver,
# so the recorder's own NOR module stands in there.
emu_nor_load() {
  if [ "${EMU_GUEST:-x86}" = arm ]; then
    insmod "$EMU_KMOD_NOR" total_size="$1" erase_size="$2"
  else
    /usr/sbin/modprobe mtdram total_size="$1" erase_size="$2"
  fi
}
emu_nor_unload() {
  if [ "${EMU_GUEST:-x86}" = arm ]; then
    rmmod recorder_nor
  else
    rmmod mtdram
  fi
}

# A recorder kernel text: emu_text board_type|uboot_rev|env TEXT
emu_text() { printf '%s' "$2" > "/proc/emu/$1"; }

# A file of the recorder, its content from standard input.
emu_file() {
  mkdir -p "$(dirname "$1")"
  cat > "$1"
}

# Preloads a partition: emu_load mtdN FILE (erase, then write skipping bad blocks).
emu_load() { emu-mtd load "/dev/$1" "$2"; }

# Reads partitions back for the host: emu_dump mtdN... (and when: the
# writer calls after it did not write what this dump holds).
emu_dump() {
  for part in "$@"; do
    emu-mtd dump "/dev/$part" "$EMU_RESULT/flash/$part.bin" "$EMU_RESULT/flash/$part.meta"
  done
  emu-now > "$EMU_RESULT/flash/dumped_ns"
}

# Makes a stand-in fail: emu_fail PROGRAM COUNT|always
emu_fail() { echo "$2" > "/run/emu/fail/$1"; }

# A test-only time scale (UPDATE_TEST_TIME_SCALE) stretched by how much slower
# than the reference this guest is now, so that the tool's shortened waits
# (its watch's stall limit among them) still outlast one step of its work:
# emu_scaled_time BASE prints the scale to use.
emu_scaled_time() {
  awk -v b="$1" -v p="${EMU_STRETCH_PCT:-100}" 'BEGIN { if (p < 100) p = 100; printf "%.4f\n", b * p / 100 }'
}

# Makes a stand-in misbehave on purpose and still exit 0: emu_fault PROGRAM FAULT
# (the writers: "flip-byte N", "short N"; the NAND writers "ignore-bad-blocks";
# nandwrite -o "drop-oob"; "once FAULT" for the next call only; for the NAND
# writers "on DEV FAULT", after any "once", for the calls that write DEV only).
emu_fault() { echo "$2" > "/run/emu/fault/$1"; }

# The NOR copy through the flashcp stand-in (which takes faults and does not
# verify) instead of the tool's own applet; every other applet stays the tool's.
# The run copies it into /tmp/busybox itself (UPDATE_TEST_TOOL_COPY, test
# builds only): a file planted there would be replaced.
emu_nor_standin_copy() {
  cat > /run/emu/nor-standin-busybox <<EOT
#!/bin/sh
if [ "\$1" = flashcp ]; then shift; exec "$EMU_BUILD/emu-standin" flashcp "\$@"; fi
exec /usr/bin/update "\$@"
EOT
  chmod 755 /run/emu/nor-standin-busybox
  export UPDATE_TEST_TOOL_COPY=/run/emu/nor-standin-busybox
}

# The nvram driver refuses the set-variable request: emu_nvram_fail 1
emu_nvram_fail() { echo "$1" > /proc/emu/nvram_fail; }

# Runs the command under test; its console output (standard output and
# error, merged) and exit status are kept. With EMU_SHOW=1 the output is
# shown on the guest console as it comes.
emu_run() {
  printf '%s\n' "$*" > "$EMU_RESULT/command"
  emu-now > "$EMU_RESULT/run_start_ns"
  if [ "${EMU_SHOW:-0}" = 1 ]; then
    { "$@" 2>&1; echo $? > "$EMU_RESULT/status"; } | tee "$EMU_RESULT/console" > /dev/console
  else
    "$@" > "$EMU_RESULT/console" 2>&1
    echo $? > "$EMU_RESULT/status"
  fi
}

# Starts a TFTP server on 127.0.0.1 serving DIR (block size option honoured):
# emu_tftpd DIR [PORT [OPTION VALUE]...], the options those of emu-tftpd that
# slow a transfer down (--pace-bytes N --pause-ms MS, --hold-after N --release FILE).
emu_tftpd() {
  rm -f /run/emu/tftpd.ready
  _emu_root=$1; _emu_port=${2:-69}; shift; [ $# -gt 0 ] && shift
  emu-tftpd --root "$_emu_root" --bind 127.0.0.1 --port "$_emu_port" \
    --ready /run/emu/tftpd.ready "$@" > "$EMU_RESULT/tftpd.log" 2>&1 &
  i=0
  while [ ! -e /run/emu/tftpd.ready ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e /run/emu/tftpd.ready ]
}

# Keeps a copy of a guest file for the host: emu_save PATH
emu_save() {
  mkdir -p "$EMU_RESULT/saved$(dirname "$1")"
  cp "$1" "$EMU_RESULT/saved$1"
}

# RAM as the recorder starts with it: fresh tmpfs on each given directory
# (/tmp and /var at least), the directories and stand-in links the recorder
# has there. emu_fresh_ram LABEL DIR...
emu_fresh_ram() {
  _emu_label=$1; shift
  for _emu_dir in "$@"; do
    umount -l "$_emu_dir" 2>/dev/null
    mount -t tmpfs -o mode=0755 "$_emu_label" "$_emu_dir"
  done
  chmod 1777 /tmp
  mkdir -p /var/log /var/runtime /var/cmdtmp
  ln -s "$EMU_BUILD/emu-standin" /var/cmdtmp/mmcwrite
  # A copy of root's own: the tool runs /tmp/reboot only when it is a regular
  # file that root owns and no one else may write.
  cp "$EMU_BUILD/emu-standin" /tmp/reboot && chmod 0755 /tmp/reboot
}

# Boards other than the default NAND board. The board identity is built into
# the tool, so the tool built for the board's profile ($EMU_BUILD/update-boardN)
# replaces /usr/bin/update for the scenario; the runner puts the default board
# back before the next one (emu_board_reset).
emu_board_tool() {
  umount /usr/bin/update 2>/dev/null
  mount --bind "$EMU_BUILD/update-board$1" /usr/bin/update
}

# A NOR board: the mtdram chip reloaded with the board's size and erase block
# (KiB) as mtd0, its partitions mtd1... in the given order, no NAND chip.
# emu_board_nor BOARD SIZE_KIB ERASE_KIB NAME:OFFSET:SIZE...
emu_board_nor() {
  _emu_id=$1 _emu_size=$2 _emu_erase=$3; shift 3
  echo nor > /run/emu/board
  rmmod ubi 2>/dev/null
  rmmod nandsim 2>/dev/null
  emu_nor_unload || return 1
  emu_nor_load "$_emu_size" "$_emu_erase" || return 1
  emu-mtd parts /dev/mtd0 "$@" || return 1
  i=0
  while [ ! -e "/dev/mtd$#" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "/dev/mtd$#" ] || return 1
  emu_board_tool "$_emu_id"
}

# An eMMC board: a sparse card file of SIZE bytes, each partition a loop
# device over its range under the profile's name (/dev/mmcblk0pN), and the
# table the mmcwrite stand-in writes by (/run/emu/card.parts).
# emu_board_emmc BOARD SIZE DEVICE:OFFSET:SIZE:FS...   (FS ext4 or raw)
emu_board_emmc() {
  _emu_id=$1; shift
  echo emmc > /run/emu/board
  /usr/sbin/modprobe loop max_loop=16 2>/dev/null
  rm -f /run/emu/card.img /run/emu/card.parts /run/emu/card.loops /run/emu/card.log
  /usr/bin/truncate -s "$1" /run/emu/card.img || return 1
  shift
  # The whole card, where the tool reads its writes back.
  _emu_loop=$(/usr/sbin/losetup -f --show /run/emu/card.img) || return 1
  echo "$_emu_loop" >> /run/emu/card.loops
  ln -sf "$_emu_loop" /dev/mmcblk0
  for _emu_part in "$@"; do
    IFS=: read -r _emu_dev _emu_off _emu_len _emu_fs <<EOT
$_emu_part
EOT
    _emu_loop=$(/usr/sbin/losetup -f --show -o "$_emu_off" --sizelimit "$_emu_len" /run/emu/card.img) || return 1
    echo "$_emu_loop" >> /run/emu/card.loops
    ln -sf "$_emu_loop" "$_emu_dev"
    echo "$_emu_dev $_emu_off $_emu_len $_emu_fs" >> /run/emu/card.parts
  done
  emu_board_tool "$_emu_id"
}

# Bytes into the card before the run: emu_card_load OFFSET FILE
emu_card_load() { /usr/bin/dd if="$2" of=/run/emu/card.img bs=64K seek="$1" oflag=seek_bytes conv=notrunc status=none; }

# The card's written ranges for the host (the file is sparse: only its data
# extents), as OFFSET LENGTH lines in card.extents and their bytes in card.data.
emu_card_dump() {
  sync
  /usr/bin/python3 - /run/emu/card.img "$EMU_RESULT" <<'EOT'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
end = os.fstat(fd).st_size
pos = 0
with open(sys.argv[2] + "/card.extents", "w") as ext, open(sys.argv[2] + "/card.data", "wb") as data:
    while pos < end:
        try:
            start = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError:
            break
        stop = os.lseek(fd, start, os.SEEK_HOLE)
        ext.write("%d %d\n" % (start, stop - start))
        data.write(os.pread(fd, stop - start, start))
        pos = stop
EOT
  [ -f /run/emu/card.log ] && cp /run/emu/card.log "$EMU_RESULT/card.log"
  return 0
}

# The default board again: the default tool (the runner binds it), mtdram as
# mtd0 of 4 MiB without partitions, the eMMC card's loop devices gone.
emu_board_reset() {
  case $(cat /run/emu/board 2>/dev/null) in
  nor)
    rmmod ubi 2>/dev/null
    rmmod nandsim 2>/dev/null
    emu_nor_unload 2>/dev/null
    emu_nor_load 4096 128
    /usr/sbin/modprobe ubi
    ;;
  emmc)
    while read -r _emu_loop; do /usr/sbin/losetup -d "$_emu_loop"; done < /run/emu/card.loops
    rm -f /dev/mmcblk0 /dev/mmcblk0p* /run/emu/card.img /run/emu/card.parts /run/emu/card.loops /run/emu/card.log
    ;;
  esac
  rm -f /run/emu/board
}
