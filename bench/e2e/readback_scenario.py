"""The read-back's cost on the emulated recorder: a whole update of "all"
from a 96 MiB package (its time, and the time each read-back took as the
tool logs it), then `dd` of the same partitions to /dev/null in 128 KiB
blocks, timed the same way. Run by bench/e2e/readback.sh."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "emulator", "scenarios"))
from install_lib.install_common import FILES, PRELUDE, TEXTS  # noqa: E402

TIMEOUT = 3000
GUESTS = ("x86", "arm")
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /tmp/p "$EMU_CASE/img"
head -c 1048576 /dev/urandom > "$EMU_CASE"/img/kernel.img
head -c 524288 /dev/urandom > "$EMU_CASE"/img/web.img
head -c $(( 96 * 1048576 - 1572864 - 8192 )) /dev/urandom > "$EMU_CASE"/img/program.img
pkg /tmp/p/Program.bin --kernel "$EMU_CASE"/img/kernel.img --program "$EMU_CASE"/img/program.img --activex "$EMU_CASE"/img/web.img
rm -f "$EMU_CASE"/img/program.img
start=$(emu-now)
update -local /tmp/p all -w > "$EMU_RESULT/update.console" 2>&1
rc=$?
end=$(emu-now)
echo "all_96MiB status=$rc wall_s=$(( (end - start) / 1000000 ))e-3" >> "$EMU_RESULT/readback.txt"
grep -a 'read back' /var/log/update.log | sed 's/^.*\]//' >> "$EMU_RESULT/readback.txt"
for m in 4 5 6; do
  start=$(emu-now)
  dd if=/dev/mtd$m of=/dev/null bs=128k 2>/dev/null
  end=$(emu-now)
  echo "dd /dev/mtd$m bytes=$(cat /sys/class/mtd/mtd$m/size) s=$(( (end - start) / 1000000 ))e-3" >> "$EMU_RESULT/readback.txt"
done
'''


def _text(r):
    path = os.path.join(r.dir, "readback.txt")
    return open(path).read() if os.path.exists(path) else ""


def check(r):
    r.expect(" status=0 " in _text(r), "the update succeeded: %r" % _text(r))

