"""On a squashfs root without a UBI runtime every NAND image is written with nandwrite -p and the configuration partition is erased; every other partition stays as it was."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
import write_modes as wm  # noqa: E402

# Kernel words that change the guest itself (mem=, console=) stay out.
CMDLINE = "root=/dev/mtdblock4 rootfstype=squashfs"
FLASH, INPUTS, SCRIPT, DUMP = wm.FLASH, wm.INPUTS, wm.SCRIPT, wm.DUMP


def check(r):
    wm.check(r, wm.PADDED, "erased")
