"""flashcp reports a verification mismatch (status 1) when the data read back differs from the file's, and leaves what it wrote."""
import os
import random
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, raw_console  # noqa: E402

OLD = random.Random(31).randbytes(4 << 20)
FLASH = {"mtd0": OLD}
# /dev/urandom gives other bytes on the verify pass than on the write pass.
SCRIPT = PRELUDE + r'''
emu_run "$TOOL" flashcp -l 0x3000 -o 0x40000 /dev/urandom /dev/mtd0
emu_dump mtd0
'''


def check(r):
    r.expect_status(1)
    r.expect(raw_console(r).endswith("\rVerifying kb: 0/12 (0%) update: verification mismatch at 0x0\n"),
             "console ends with the mismatch at the first chunk: %r" % raw_console(r)[-120:])
    f = r.flash("mtd0")
    if not r.expect(f is not None, "mtd0 was not read back"):
        return
    r.expect(f.data[:0x40000] == OLD[:0x40000] and f.data[0x60000:] == OLD[0x60000:], "blocks around the copy untouched")
    r.expect(f.data[0x43000:0x60000] == b"\xff" * (0x60000 - 0x43000), "the rest of the erased block stays erased")
    r.expect(f.data[0x40000:0x43000] not in (OLD[0x40000:0x43000], b"\xff" * 0x3000), "the written data stays")
