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

# A recorder kernel text: emu_text board_type|uboot_rev|env TEXT
emu_text() { printf '%s' "$2" > "/proc/emu/$1"; }

# A file of the recorder, its content from standard input.
emu_file() {
  mkdir -p "$(dirname "$1")"
  cat > "$1"
}

# Preloads a partition: emu_load mtdN FILE (erase, then write skipping bad blocks).
emu_load() { emu-mtd load "/dev/$1" "$2"; }

# Reads partitions back for the host: emu_dump mtdN...
emu_dump() {
  for part in "$@"; do
    emu-mtd dump "/dev/$part" "$EMU_RESULT/flash/$part.bin" "$EMU_RESULT/flash/$part.meta"
  done
}

# Makes a stand-in fail: emu_fail PROGRAM COUNT|always
emu_fail() { echo "$2" > "/run/emu/fail/$1"; }

# Makes a stand-in misbehave on purpose: emu_fault PROGRAM FAULT
# (nandwrite: "flip-byte N", "ignore-bad-blocks").
emu_fault() { echo "$2" > "/run/emu/fault/$1"; }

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

# Starts a TFTP server on 127.0.0.1 serving DIR (block size option honoured).
emu_tftpd() {
  rm -f /run/emu/tftpd.ready
  /usr/bin/python3 "$EMU_SRC/guest/tftpd.py" --root "$1" --bind 127.0.0.1 --port "${2:-69}" \
    --ready /run/emu/tftpd.ready > "$EMU_RESULT/tftpd.log" 2>&1 &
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
  ln -s "$EMU_BUILD/emu-standin" /tmp/reboot
}
