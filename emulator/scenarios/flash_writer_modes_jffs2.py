"""On a jffs2 root every NAND image is written with nandwrite -p (the program area too) and the configuration partition is erased; every other partition stays as it was."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
import write_modes as wm  # noqa: E402

# The same words as kernel_files, so that both share one boot.
CMDLINE = "root=/dev/mtdblock5 rootfstype=jffs2 mem=256M"
FLASH, INPUTS, SCRIPT, DUMP = wm.FLASH, wm.INPUTS, wm.SCRIPT, wm.DUMP


def check(r):
    wm.check(r, wm.PADDED, "erased")
