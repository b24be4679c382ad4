"""A new-generation package (22/15) with an old boot loader (revision 57) needs the environment re-sealed over 128 KiB: each copy gets the CRC-32 of its own bytes 4 to 0x1ffff; everything from byte 4 on, inside and beyond the block, is unchanged."""
import os
import random
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, check_resealed  # noqa: E402

ENV = random.Random(111).randbytes(4 * 128 * 1024)
BAK = random.Random(112).randbytes(4 * 128 * 1024)
FLASH = {"mtd2": ENV, "mtd7": BAK}
TEXTS = {"uboot_rev": "U157\n", "board_type": "HBX-C410-T16\n"}
SCRIPT = PRELUDE + r'''
emu_run /bin/sh -c '"$0" env-need QRTXK410M007D05 B3022X15 && "$0" env-reseal B3022X15' "$FLASH_DRIVER"
'''
DUMP = ["mtd2", "mtd7"]
SIZE = 0x20000


def check(r):
    r.expect_status(0)
    r.expect_console("Local need to update env\nresult=1\nresult=0\n")
    check_resealed(r, (("mtd2", ENV), ("mtd7", BAK)), SIZE)
