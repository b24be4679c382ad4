"""flash_eraseall erases the whole NOR device (mtdram, 4 MiB in 128 KiB blocks) with one progress line per block and a last one at 100 %."""
import os
import random
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, raw_console  # noqa: E402

BLOCK = 128 * 1024
SIZE = 4 << 20
FLASH = {"mtd0": random.Random(61).randbytes(SIZE)}
SCRIPT = PRELUDE + r'''
emu_run "$TOOL" flash_eraseall /dev/mtd0
emu_dump mtd0
'''


def check(r):
    r.expect_status(0)
    want = "".join("\rErasing 128 Kibyte @ %x - %2u%% complete." % (s, s * 100 // SIZE)
                   for s in range(0, SIZE + 1, BLOCK))
    r.expect_equal("console", raw_console(r), want + "\n")
    f = r.flash("mtd0")
    if r.expect(f is not None, "mtd0 was not read back"):
        r.expect(f.data == b"\xff" * SIZE, "mtd0 is erased")
