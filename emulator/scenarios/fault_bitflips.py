"""Bit flips on every read within the ECC's reach (nandsim bitflips=1: at most one flipped bit per page read, which the software ECC corrects): the whole update with the boot loader and the environment re-seal succeeds, and every partition reads back byte for byte as the package holds it."""
import os
import struct
import sys
import zlib

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_lib"))
import fault_common as fc  # noqa: E402

KINDS = ("kernel", "program", "activex", "uboot")
TEXTS = fc.TEXTS
FILES = fc.FILES
INPUTS = fc.inputs(KINDS)
NAND = {"bitflips": 1}
FLASH = fc.BEFORE
TIMEOUT = 240
SCRIPT = fc.build_package(KINDS) + fc.UPDATE_ALL_UBOOT + r'''
emu_dump mtd0 mtd1 mtd2 mtd3 mtd4 mtd5 mtd6 mtd7
# A second read of everything: another set of random flips, corrected again.
for m in 1 2 4 5 6 7; do
  emu-mtd dump /dev/mtd$m "$EMU_RESULT/flash/again-mtd$m.bin" "$EMU_RESULT/flash/again-mtd$m.meta"
done
# The flips are random and rare (a few in all the reads above, none at all in
# about one run of fifty): read the kernel partition again, each read compared
# with the first, until the ECC has corrected at least one, at most 40 times.
corrected() { cat /sys/class/mtd/mtd[1-7]/corrected_bits | awk '{ s += $1 } END { print s + 0 }'; }
n=0
while [ "$(corrected)" -eq 0 ] && [ $n -lt 40 ]; do
  emu-mtd dump /dev/mtd4 /tmp/reread.bin /tmp/reread.meta
  cmp -s /tmp/reread.bin "$EMU_RESULT/flash/mtd4.bin" || echo "mtd4: read $n differs from the first" >> "$EMU_RESULT/rereads"
  n=$((n + 1))
done
rm -f /tmp/reread.bin /tmp/reread.meta
echo "$n" > "$EMU_RESULT/rereads.count"
for m in 1 2 4 5 6 7; do
  echo "mtd$m $(cat /sys/class/mtd/mtd$m/corrected_bits) $(cat /sys/class/mtd/mtd$m/ecc_failures)"
done > "$EMU_RESULT/ecc"
'''


def check(r):
    r.expect_status(0)
    r.expect_console_lines(["success to update envcrc bakenvcrc. ", "update all success!"])
    r.expect_equal("progress file", fc.progress(r), "100")
    fc.expect_partitions(r, KINDS, fc.RESEALED)
    for part, old in fc.ENV.items():
        f = r.flash(part)
        if r.expect(f is not None, "%s read back" % part):
            r.expect_equal("%s CRC" % part, struct.unpack("<I", f.data[:4])[0], zlib.crc32(old[4:]))
            r.expect(f.data[4:] == old[4:].rstrip(b"\xff"), "%s variables unchanged" % part)
    for part in ("mtd1", "mtd2", "mtd4", "mtd5", "mtd6", "mtd7"):
        with open(os.path.join(r.dir, "flash", part + ".bin"), "rb") as a, \
                open(os.path.join(r.dir, "flash", "again-%s.bin" % part), "rb") as b:
            r.expect(a.read() == b.read(), "%s reads back the same twice" % part)
    with open(os.path.join(r.dir, "ecc")) as f:
        ecc = {line.split()[0]: (int(line.split()[1]), int(line.split()[2])) for line in f if line.strip()}
    r.expect(all(failed == 0 for _, failed in ecc.values()), "no uncorrectable read: %r" % ecc)
    rereads = os.path.join(r.dir, "rereads")
    with open(rereads + ".count") as f:
        count = f.read().strip()
    r.expect(sum(c for c, _ in ecc.values()) > 0, "the ECC corrected flipped bits: %r (after %s more reads of mtd4)" % (
        ecc, count))
    r.expect(not os.path.exists(rereads), "every read of mtd4 the same: %s" % (
        open(rereads).read() if os.path.exists(rereads) else ""))
    r.expect_reboot((6, 2, 1), work=120)
