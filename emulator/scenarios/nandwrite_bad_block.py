"""The stand-in nandwrite writes a file range into a NAND partition page by page and skips its bad block."""
import os
import random
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import call_note, write_modes  # noqa: E402

IMAGE = random.Random(4).randbytes(3 * 128 * 1024 + 1000)   # last page only partly used
PACKAGE = b"\x5a" * 4096 + IMAGE + b"\xa5" * 777             # the image inside a larger file
NAND = {"badblocks": [("mtd4", 1)]}
INPUTS = {"package.bin": PACKAGE}
SCRIPT = 'emu_run /usr/sbin/nandwrite -p /dev/mtd4 -g 4096 -l %d -m "$EMU_CASE/package.bin"' % len(IMAGE)
DUMP = ["mtd4"]


def check(r):
    r.expect_status(0)
    r.expect_flash("mtd4", IMAGE, bad_blocks=[1])
    calls = r.calls_of("nandwrite")
    r.expect_equal("nandwrite calls", [c.argv[1:7] for c in calls],
                   [["-p", "/dev/mtd4", "-g", "4096", "-l", str(len(IMAGE))]])
    r.expect_equal("nandwrite modes", write_modes(r), [("nandwrite", "pad", "/dev/mtd4")])
    # The writer itself stepped over the bad block, as the device's nandwrite does.
    r.expect_equal("blocks nandwrite skipped", [call_note(r, c, "skipped") for c in calls], ["131072"])
