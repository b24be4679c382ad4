"""Factory bad blocks in every partition a whole update writes (kernel, program, web control, boot loader): the writers skip them, each image lands intact in the good blocks and the update succeeds and reboots."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_lib"))
import fault_common as fc  # noqa: E402

KINDS = ("kernel", "program", "activex", "uboot")
TEXTS = fc.TEXTS
FILES = fc.FILES
INPUTS = fc.inputs(KINDS)
# The first block, one inside the image and the partition's last block.
BAD = {"mtd4": [0, 2, 63], "mtd5": [1, 3, 777], "mtd6": [0, 1, 62], "mtd1": [1, 5]}
NAND = {"badblocks": [(p, b) for p, blocks in BAD.items() for b in blocks]}
FLASH = fc.BEFORE
TIMEOUT = 240
SCRIPT = fc.build_package(KINDS) + r'''
''' + fc.UPDATE_ALL_UBOOT + r'''
'''
DUMP = fc.ALL_PARTS


def check(r):
    r.expect_status(0)
    r.expect_console_lines(["Skipping bad block at 0x%08x" % (b * fc.BLOCK) for b in BAD["mtd4"]])
    r.expect("update failed" not in r.console, "no failure reported")
    r.expect_equal("progress file", fc.progress(r), "100")
    # The boot loader's request re-seals both environment copies.
    fc.expect_partitions(r, KINDS, fc.RESEALED, BAD)
    r.expect_reboot((6, 2, 1), work=120)
    r.expect_console_lines(["update all success!"])
