"""flash_eraseall erases a NAND partition block by block, notes its bad block and prints no progress line for it."""
import os
import random
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, raw_console  # noqa: E402

BLOCK = 128 * 1024
SIZE = 64 * BLOCK
NAND = {"badblocks": [("mtd4", 2)]}
FLASH = {"mtd4": random.Random(51).randbytes(SIZE - 4 * BLOCK)}
SCRIPT = PRELUDE + r'''
emu_run "$TOOL" flash_eraseall /dev/mtd4
'''
DUMP = ["mtd4"]


def line(start):
    return "\rErasing 128 Kibyte @ %x - %2u%% complete." % (start, start * 100 // SIZE)


def check(r):
    r.expect_status(0)
    want = ""
    for start in range(0, SIZE, BLOCK):
        want += "update: \nSkipping bad block at 0x%08x\n" % start if start == 2 * BLOCK else line(start)
    want += line(SIZE) + "\n"
    r.expect_equal("console", raw_console(r), want)
    r.expect_flash("mtd4", b"", bad_blocks=[2])
