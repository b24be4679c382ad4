# Second stage of the emulator's guest, started by emu-init with Debian's
# BusyBox shell: builds the recorder around the update tool once per boot,
# then runs each scenario of the job with a fresh /tmp, /var, /program and
# flash chip, and collects what the host checks.
. "$1"
export EMU_SRC EMU_BUILD EMU_UPDATE EMU_SHOW EMU_GUEST EMU_KMOD_NOR
export EMU_OUT=/run/emu/out
export PATH=/emu/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root TERM=dumb
exec < /dev/null

. "$EMU_SRC/guest/lib.sh"

emu_log() { echo "emu: $*" > /dev/console; }

setup_recorder() {
  mkdir -p /emu/bin /run/emu/calls /run/emu/fail /run/emu/fault /program
  mount -t tmpfs -o mode=1777 tmp /tmp
  # Debian's BusyBox moves aside; /bin/busybox becomes the recorder's
  # multi-call program, which keeps the flash applets for the update tool.
  # The applet links made here point at /usr/bin/busybox, so they reach it.
  /usr/bin/busybox --install -s /emu/bin
  cp /usr/bin/busybox /emu/busybox.real
  rm -f /usr/bin/busybox
  ln -s "$EMU_BUILD/emu-busybox" /usr/bin/busybox
  for applet in flashcp flash_eraseall; do
    ln -sf /usr/bin/busybox "/emu/bin/$applet"
  done
  for prog in mt pg_ctl loadtools flash_tool; do
    ln -sf "$EMU_BUILD/emu-standin" "/emu/bin/$prog"
  done
  for prog in nandwrite nandwrite_mboot ubiupdatevol; do
    rm -f "/usr/sbin/$prog"
    ln -s "$EMU_BUILD/emu-standin" "/usr/sbin/$prog"
  done
  for helper in emu-mtd emu-reboot-test emu-now emu-list emu-nvram-set emu-ubi emu-tftpd emu-httpd emu-wait-port \
      emu-cut; do
    ln -sf "$EMU_BUILD/emu-standin" "/emu/bin/$helper"
  done
  rm -f /usr/bin/update
  : > /usr/bin/update
  emu_nor_load 4096 128
  /usr/sbin/modprobe mtdblock
  /usr/sbin/modprobe ubi
  insmod "$EMU_KMOD"
  ip link set lo up
  hostname recorder
}

# Kills what a scenario left running: everything but process 1, this shell
# and the kernel's threads.
# Kernel threads have an empty command line; /proc files report no size, so
# the line itself is read.
has_cmdline() {
  [ -n "$(tr -d '\0' < "$1/cmdline" 2>/dev/null | head -c 1)" ]
}

kill_leftovers() {
  killed=""
  # Twice: a process may fork while the first scan runs.
  for p in /proc/[0-9]* /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$pid" = 1 ] || [ "$pid" = $$ ] && continue
    has_cmdline "$p" || continue
    kill -9 "$pid" 2>/dev/null && killed="$killed $pid"
  done
  # A killed server keeps its port until it is gone: wait for that, so the
  # next scenario can bind the same port.
  i=0
  for pid in $killed; do
    while has_cmdline "/proc/$pid" && [ $i -lt 50 ]; do
      sleep 0.1; i=$((i + 1))
    done
  done
}

reset_recorder() {
  kill_leftovers
  emu_board_reset
  # The tool runs from the build tree, under the device's short path.
  while umount /usr/bin/update 2>/dev/null; do :; done
  mount --bind "$EMU_UPDATE" /usr/bin/update
  emu_fresh_ram scenario /tmp /var /program
  rm -f /.version /run/emu/mmc.img
  rm -rf /run/emu/calls/* /run/emu/fail/* /run/emu/fault/*
  : > /run/emu/init.log
  echo > /proc/emu/resets
  echo > /proc/emu/nvram
  echo 0 > /proc/emu/nvram_fail
  for t in board_type uboot_rev env; do : > "/proc/emu/$t"; done
}

collect() {
  res=$1
  [ -f /var/log/update.log ] && cp /var/log/update.log "$res/update.log"
  emu-list "$res" /tmp /var /program
  cp /run/emu/init.log "$res/signals"
  cat /proc/emu/resets > "$res/resets"
  cat /proc/emu/nvram > "$res/nvram"
  cat /proc/emu/nvram_requests > "$res/nvram_requests"
  cp -a /run/emu/calls "$res/calls"
  [ -f /run/emu/mmc.img ] && cp /run/emu/mmc.img "$res/mmc.img"
  grep -c . /proc/mtd > /dev/null && cp /proc/mtd "$res/proc_mtd"
}

run_scenario() {
  name=$1
  case=$EMU_OUT/cases/$name
  res=$case/result
  rm -rf "$res"
  mkdir -p "$res/flash"
  reset_recorder
  # The scenario's own time limit, from its generated script (300 s without
  # one), stretched by how much slower this guest is than the reference: at
  # boot or now, whichever is slower, since the host's load changes while the
  # guests run.
  speed=$(slower "$EMU_SPEED_MS" "$(calibrate_quick)")
  limit=$(sed -n 's/^export EMU_TIMEOUT=\([0-9][0-9]*\)$/\1/p' "$case/scenario.sh")
  limit=$(scaled_limit "${limit:-300}" "$speed")
  emu_log "scenario $name limit $limit"
  emu-now > "$res/start_ns"
  echo "$limit" > "$res/limit"
  (
    cd /tmp
    # How much slower than the reference the guest is now, in percent, for a
    # script's own waits for a hang.
    export EMU_CASE=$case EMU_RESULT=$res EMU_STRETCH_PCT=$(slower 100 $((speed * 100 / EMU_CALIBRATION_REFERENCE_MS)))
    exec timeout -s KILL "$limit" /emu/busybox.real sh -c \
      ". '$EMU_SRC/guest/lib.sh'; . '$case/scenario.sh'"
  ) > "$res/script.log" 2>&1
  echo $? > "$res/script_status"
  emu-now > "$res/end_ns"
  # The speed the checks stretch their upper bounds by: the slowest seen
  # around the scenario.
  slower "$speed" "$(calibrate_quick)" > "$res/speed_ms"
  kill_leftovers
  collect "$res"
  echo done > "$res/complete"
}

# The guest's speed: milliseconds for a fixed CPU-bound loop of the shell.
# Under software emulation it follows the host's speed and load.
calibrate() {
  loops=${1:-$EMU_CALIBRATION_LOOPS}
  t0=$(emu-now)
  i=0
  while [ $i -lt "$loops" ]; do i=$((i + 1)); done
  t1=$(emu-now)
  echo $(((t1 - t0) / 1000000 * EMU_CALIBRATION_LOOPS / loops))
}

# The same on a quarter of the loop, around each scenario.
calibrate_quick() { calibrate $((EMU_CALIBRATION_LOOPS / 4)); }

slower() { if [ "$1" -gt "$2" ]; then echo "$1"; else echo "$2"; fi; }

# A written time limit in seconds, scaled by a guest speed (ms) against the
# reference machine's; never below the written value.
scaled_limit() {
  if [ "$2" -gt "$EMU_CALIBRATION_REFERENCE_MS" ]; then
    echo $((($1 * $2 + EMU_CALIBRATION_REFERENCE_MS - 1) / EMU_CALIBRATION_REFERENCE_MS))
  else
    echo "$1"
  fi
}

setup_recorder > "$EMU_OUT/$EMU_BOOT.setup.log" 2>&1
EMU_SPEED_MS=$(calibrate)
emu_log "READY $(cut -d' ' -f1 /proc/uptime) speed $EMU_SPEED_MS ms"
while read -r scenario; do
  [ -n "$scenario" ] && run_scenario "$scenario"
done < "$EMU_OUT/$EMU_BOOT.job"
dmesg > "$EMU_OUT/$EMU_BOOT.dmesg"
sync
emu_log "FINISHED"
