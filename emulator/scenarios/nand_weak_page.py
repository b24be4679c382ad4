"""A page that nandsim lets be written only once makes the stand-in nandwrite fail (status 1) on the second write."""
import random

GUESTS = ("x86", "arm-full")
IMAGE = random.Random(9).randbytes(64 * 1024)
INPUTS = {"image.bin": IMAGE}
# Page 5 of the kernel partition takes one write.
NAND = {"weakpages": [("mtd4", 5, 1)]}
SCRIPT = r'''
emu_run /bin/sh -c '
nandwrite -p /dev/mtd4 -g 0 -l 65536 -m "$EMU_CASE/image.bin"; echo "first=$?"
emu-mtd erase /dev/mtd4; echo "erase=$?"
nandwrite -p /dev/mtd4 -g 0 -l 65536 -m "$EMU_CASE/image.bin"; echo "second=$?"
'
'''


def check(r):
    r.expect_console_lines(["first=0", "erase=0", "second=1"])
    r.expect("nandwrite: /dev/mtd4: write at 10240" in r.console,
             "the failing write is reported at page 5 (offset 10240): %r" % r.console)
