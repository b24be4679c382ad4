"""The read-back's cost on the emulated recorder: PAIRS times in one boot,
a whole update of "all" from a 96 MiB package (its time, and the time each
read-back took as the tool logs it), then `dd` of the same partitions to
/dev/null in 128 KiB blocks, timed the same way; each pair's ratio of the
read-back's speed to dd's, and their median per partition. Run by
bench/e2e/readback.sh."""
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "emulator", "scenarios"))
from install_lib.install_common import FILES, PRELUDE, TEXTS  # noqa: E402,F401

PAIRS = 5
TIMEOUT = 3000
GUESTS = ("x86", "arm")
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /tmp/p "$EMU_CASE/img"
head -c 1048576 /dev/urandom > "$EMU_CASE"/img/kernel.img
head -c 524288 /dev/urandom > "$EMU_CASE"/img/web.img
head -c $(( 96 * 1048576 - 1572864 - 8192 )) /dev/urandom > "$EMU_CASE"/img/program.img
pkg /tmp/p/Program.bin --kernel "$EMU_CASE"/img/kernel.img --program "$EMU_CASE"/img/program.img --activex "$EMU_CASE"/img/web.img
rm -f "$EMU_CASE"/img/program.img
for pair in $(seq 1 ''' + str(PAIRS) + r'''); do
  start=$(emu-now)
  update -local /tmp/p all -w > "$EMU_RESULT/update.console" 2>&1
  rc=$?
  end=$(emu-now)
  echo "pair $pair all_96MiB status=$rc wall_s=$(( (end - start) / 1000000 ))e-3" >> "$EMU_RESULT/readback.txt"
  grep -a 'read back' /var/log/update.log | sed "s/^.*\]/pair $pair /" >> "$EMU_RESULT/readback.txt"
  rm -f /var/log/update.log
  for m in 4 5 6; do
    start=$(emu-now)
    dd if=/dev/mtd$m of=/dev/null bs=128k 2>/dev/null
    end=$(emu-now)
    echo "pair $pair dd /dev/mtd$m bytes=$(cat /sys/class/mtd/mtd$m/size) s=$(( (end - start) / 1000000 ))e-3" >> "$EMU_RESULT/readback.txt"
  done
done
'''


def _text(r):
    path = os.path.join(r.dir, "readback.txt")
    return open(path).read() if os.path.exists(path) else ""


def check(r):
    text = _text(r)
    r.expect(text.count(" status=0 ") == PAIRS, "every update succeeded: %r" % text)


def ratios(text):
    """{device: [each pair's read-back MiB/s over its dd MiB/s]}; the
    read-back's speed counts its pages (an -o write's spare bytes are read
    in the same time)."""
    rb, dd = {}, {}
    for m in re.finditer(r"^pair (\d+) +read back (\S+): (\d+) bytes as written in ([\d.]+) s$", text, re.M):
        rb[(m.group(2), m.group(1))] = int(m.group(3)) / max(float(m.group(4)), 0.001)
    for m in re.finditer(r"^pair (\d+) dd (\S+) bytes=(\d+) s=(\d+)e-3$", text, re.M):
        dd[(m.group(2), m.group(1))] = int(m.group(3)) / max(int(m.group(4)) / 1000.0, 0.001)
    out = {}
    for key in sorted(rb):
        if key in dd:
            out.setdefault(key[0], []).append(rb[key] / dd[key])
    return out


def report(r, out):
    text = _text(r)
    out.write(text)
    for dev, values in sorted(ratios(text).items()):
        out.write("%s: read-back / dd, median of %d pairs: %.3f (%s)\n"
                  % (dev, len(values), statistics.median(values), " ".join("%.3f" % v for v in values)))
