"""A bad block inside the kernel's range, and a NAND writer that writes straight through it instead of stepping over it as the tool's erase and read-back do: each read-back finds the image shifted from the block after the bad one on, and after ten attempts the update fails (progress 101, no success text, no record) and the recorder reboots."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

fc = rb.fc
fc.define_update_all(globals(), {"badblocks": [("mtd4", 1)]})
SCRIPT = "emu_fault nandwrite ignore-bad-blocks\n" + SCRIPT  # noqa: F821 (defined above)


def check(r):
    image = fc.IMAGES["kernel"][1]
    # Good blocks 0, 2, 3...: block 0 holds the image's first block, block 2 its third (the
    # second went into the bad block), and so on; the read-back compares them in that order.
    B = fc.BLOCK
    written = image[:B] + image[2 * B:] + b"\xff" * B
    count, first = rb.mismatch(image, 0, written)
    rb.expect_failed_run(r, "/dev/mtd4", count, first + B)
    fc.expect_reboots(r, 2)
