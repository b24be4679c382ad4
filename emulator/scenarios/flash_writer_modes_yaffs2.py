"""On a yaffs2 root the flash writer writes the program and ActiveX partitions with nandwrite -o and the boot loader and kernel with nandwrite -p, and erases the configuration partition; every other partition stays as it was."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
import write_modes as wm  # noqa: E402

CMDLINE = "root=/dev/mtdblock5 rootfstype=yaffs2"
FLASH, INPUTS, SCRIPT, DUMP = wm.FLASH, wm.INPUTS, wm.SCRIPT, wm.DUMP


def check(r):
    # yaffs2 images carry their spare areas: the OOB form for the program area.
    wm.check(r, dict(wm.PADDED, mtd5=("nandwrite", "oob"), mtd6=("nandwrite", "oob")), "erased")
