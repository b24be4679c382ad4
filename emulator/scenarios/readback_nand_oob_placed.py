"""A partition written with nandwrite -o, a bad block among its blocks: the free spare bytes of its good pages read the same through MEMREAD in automatic placement and through the gather from place-mode reads that a kernel without MEMREAD leaves the read-back, and they are the bytes each record's spare area began with (erased after the image); the device answers a request it does not know with ENOTTY, the answer on which the read-back turns to the gather."""
import errno
import os
import random
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE  # noqa: E402

PAGE, SPARE, PAGES_PER_BLOCK = 2048, 64, 64
RECORD = PAGE + SPARE
# Three blocks and a few pages of records, each page's spare bytes distinct;
# block 1 is bad, so the image's second block lands in block 2.
WRITTEN = 3 * PAGES_PER_BLOCK + 5
IMAGE = random.Random(2601).randbytes(WRITTEN * RECORD)
# A block's worth of erased pages after the image is read back too.
READ = WRITTEN + PAGES_PER_BLOCK
NAND = {"badblocks": [("mtd6", 1)]}
INPUTS = {"image.bin": IMAGE}
SCRIPT = PRELUDE + "\n".join([
    'emu_run /usr/sbin/nandwrite -o /dev/mtd6 -g 0 -l %d -m "$EMU_CASE/image.bin"' % len(IMAGE),
    "mkdir -p /tmp/oob",
    'emu_run "$FLASH_DRIVER" oob-read /dev/mtd6 %d /tmp/oob' % READ,
    "emu_save /tmp/oob/auto.bin",
    "emu_save /tmp/oob/placed.bin",
]) + "\n"


def check(r):
    r.expect_status(0)
    r.expect_equal("nandwrite calls", [c.status for c in r.calls_of("nandwrite")], [0])
    lines = r.console.splitlines()
    r.expect_equal("unknown request", [l for l in lines if l.startswith("unknown=")], ["unknown=%d" % errno.ENOTTY])
    free = [int(l[5:]) for l in lines if l.startswith("free=")]
    if not r.expect(len(free) == 1 and 0 < free[0] < SPARE, "free bytes a page: %r" % free):
        return
    n = free[0]
    want = b"".join(IMAGE[p * RECORD + PAGE:p * RECORD + PAGE + n] for p in range(WRITTEN))
    want += b"\xff" * ((READ - WRITTEN) * n)
    automatic, placed = r.file("/tmp/oob/auto.bin"), r.file("/tmp/oob/placed.bin")
    r.expect(automatic == want, "MEMREAD: not the written free spare bytes")
    r.expect(placed == want, "place-mode gather: not the written free spare bytes")
    r.expect(placed == automatic, "the two reads differ")
