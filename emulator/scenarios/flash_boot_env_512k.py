"""An older package (22/14) needs the environment re-sealed over 512 KiB: each copy gets the CRC-32 of its own bytes 4 to 0x7ffff and keeps its variables."""
import os
import random
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, check_resealed  # noqa: E402

ENV = random.Random(121).randbytes(4 * 128 * 1024)
BAK = random.Random(122).randbytes(4 * 128 * 1024)
FLASH = {"mtd2": ENV, "mtd7": BAK}
TEXTS = {"uboot_rev": "U160\n", "board_type": "HBX-C410-T16\n"}
SCRIPT = PRELUDE + r'''
emu_run /bin/sh -c '"$0" env-need PLMWK410M002D18x B3022X14 && "$0" env-reseal B3022X14' "$FLASH_DRIVER"
'''
DUMP = ["mtd2", "mtd7"]
SIZE = 0x80000


def check(r):
    r.expect_status(0)
    r.expect_console("Image need to update env\nresult=1\nresult=0\n")
    r.expect_log_messages(["Image need to update env"])
    check_resealed(r, (("mtd2", ENV), ("mtd7", BAK)), SIZE)
