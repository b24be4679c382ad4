"""Figures of the device executable on the ARM guest (Debian's armhf kernel on QEMU's virt
board): the package check of a 64 MiB package (its CRC pass) against BusyBox's own checksum
applets over the same file, and the peak resident memory (VmHWM) and wall time of a whole update
of a 32 MiB package. Run by bench/device/arm-guest.sh; also read directly:
  python3 bench/device/arm_guest.py RESULT_DIR   prints the figures of a finished run."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "emulator", "scenarios"))
from install_lib.install_common import FILES, PRELUDE, TEXTS  # noqa: E402,F401

GUESTS = ("x86", "arm")
TIMEOUT = 1800
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
fig=$EMU_RESULT/figures.txt
ms() { echo $(( ($2 - $1) / 1000000 )); }
# Samples VmHWM of the process (the same process id across its re-exec into
# /tmp/memupdate) every 50 ms until it ends.
measure() {
  name=$1; shift
  start=$(emu-now)
  "$@" > "$EMU_RESULT/$name.console" 2>&1 &
  pid=$!
  peak=0
  while [ -d /proc/$pid ] && ! grep -q '^State:.*Z' /proc/$pid/status 2>/dev/null; do
    case $(readlink /proc/$pid/exe 2>/dev/null) in
      */memupdate*|*/update*)
        v=$(awk '/^VmHWM:/ { print $2 }' /proc/$pid/status 2>/dev/null)
        [ -n "$v" ] && [ "$v" -gt "$peak" ] && peak=$v ;;
    esac
    sleep 0.05
  done
  wait $pid
  rc=$?
  end=$(emu-now)
  echo "$name status=$rc peak_kib=$peak wall_ms=$(ms "$start" "$end")" >> "$fig"
}
mkpackage() {
  rm -rf /tmp/p "$EMU_CASE/img"; mkdir -p /tmp/p "$EMU_CASE/img"
  head -c 1048576 /dev/urandom > "$EMU_CASE"/img/kernel.img
  head -c 524288 /dev/urandom > "$EMU_CASE"/img/web.img
  head -c $(( ($1 * 1048576) - 1572864 - 8192 )) /dev/urandom > "$EMU_CASE"/img/program.img
  pkg /tmp/p/Program.bin --kernel "$EMU_CASE"/img/kernel.img --program "$EMU_CASE"/img/program.img \
    --activex "$EMU_CASE"/img/web.img
  rm -rf "$EMU_CASE/img"
  echo "package_${1}MiB bytes=$(wc -c < /tmp/p/Program.bin)" >> "$fig"
}
mkpackage 64
# Best of three: the package check (head, table and every sub-image's CRC)
# and BusyBox's checksum applets reading the same file from tmpfs.
for rep in 1 2 3; do
  measure check_64MiB update -local /tmp/p all -check
  for tool in crc32 md5sum sha1sum sha256sum; do
    s=$(emu-now); busybox $tool /tmp/p/Program.bin > /dev/null; e=$(emu-now)
    echo "busybox_$tool wall_ms=$(ms "$s" "$e")" >> "$fig"
  done
  s=$(emu-now); cat /tmp/p/Program.bin > /dev/null; e=$(emu-now)
  echo "cat wall_ms=$(ms "$s" "$e")" >> "$fig"
done
mkpackage 32
measure all_32MiB update -local /tmp/p all -w
'''


def rows(result_dir):
    table = {}
    with open(os.path.join(result_dir, "figures.txt")) as f:
        for line in f:
            words = line.split()
            table.setdefault(words[0], []).append(dict(w.split("=", 1) for w in words[1:]))
    return table


def report_lines(result_dir):
    t = rows(result_dir)
    size = int(t["package_64MiB"][0]["bytes"]) / (1 << 20)
    best = {name: min(int(r["wall_ms"]) for r in t[name]) for name in t if "wall_ms" in t[name][0]}
    lines = ["64 MiB package (%.1f MiB), best of 3 from tmpfs:" % size]
    for name in ["check_64MiB", "busybox_crc32", "busybox_md5sum", "busybox_sha1sum", "busybox_sha256sum", "cat"]:
        lines.append("  %-18s %7d ms  %6.1f MiB/s" % (name, best[name], size / (best[name] / 1000.0)))
    check = min(t["check_64MiB"], key=lambda r: int(r["wall_ms"]))
    lines.append("  update -check: status %s, peak resident %s KiB" % (check["status"], check["peak_kib"]))
    a = t["all_32MiB"][0]
    lines.append("whole update of a 32 MiB package (%s bytes): status %s, peak resident (VmHWM) %s KiB, %.1f s" % (
        t["package_32MiB"][0]["bytes"], a["status"], a["peak_kib"], int(a["wall_ms"]) / 1000.0))
    return lines


def check(r):
    try:
        t = rows(r.dir)
    except OSError as e:
        r.fail("no figures: %s" % e)
        return
    r.expect(all(x["status"] == "0" for x in t.get("check_64MiB", []) + t.get("all_32MiB", [])) and
             "all_32MiB" in t, "the runs succeeded: %r" % t)


def report(r, out):
    out.write("\n".join(report_lines(r.dir)) + "\n")


if __name__ == "__main__":
    print("\n".join(report_lines(sys.argv[1])))
