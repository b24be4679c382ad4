"""flashcp copies file offset 0x100, length 0x3000 to flash offset 0x20000 of a 64 KiB-block NOR device: one block erased, two chunks written and verified, with their progress lines."""
import os
import random
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, raw_console  # noqa: E402

DATA = random.Random(21).randbytes(0x4000)
OLD = random.Random(22).randbytes(1 << 20)
INPUTS = {"image.bin": DATA, "old.bin": OLD}
SCRIPT = PRELUDE + r'''
emu_nor_unload && emu_nor_load 1024 64 || exit 1
emu-mtd load /dev/mtd0 "$EMU_CASE/old.bin"
emu_run "$TOOL" flashcp -g 0x100 -l 0x3000 -o 0x20000 "$EMU_CASE/image.bin" /dev/mtd0
emu_dump mtd0
emu_nor_unload
emu_nor_load 4096 128
'''


def check(r):
    r.expect_status(0)
    r.expect_equal("console", raw_console(r), "\rErasing block: 1/1 (100%) \n"
                     "\rWriting kb: 0/12 (0%) \rWriting kb: 8/12 (66%) \n"
                     "\rVerifying kb: 0/12 (0%) \rVerifying kb: 8/12 (66%) \n")
    f = r.flash("mtd0")
    if not r.expect(f is not None, "mtd0 was not read back"):
        return
    r.expect_equal("erase size", int(f.meta["erasesize"]), 0x10000)
    want = bytearray(OLD)
    want[0x20000:0x30000] = b"\xff" * 0x10000
    want[0x20000:0x23000] = DATA[0x100:0x3100]
    r.expect(f.data == bytes(want), "mtd0: only 0x20000..0x2ffff erased, 0x3000 bytes from file offset 0x100 at 0x20000")
