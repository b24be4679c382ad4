"""The NAND writer stops after part of the kernel and exits 0 on every attempt: each read-back counts the bytes missing from the first one on, and after ten attempts the update fails (progress 101, no success text, no record) and the recorder reboots."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

fc = rb.fc
KEEP = 2 * fc.BLOCK + 5000
fc.define_update_all(globals(), {})
SCRIPT = "emu_fault nandwrite 'short %d'\n" % KEEP + SCRIPT  # noqa: F821 (defined above)


def check(r):
    image = fc.IMAGES["kernel"][1]
    # The writer pads its last page with 0xFF: what it left is the short image on erased flash.
    count, first = rb.mismatch(image, 0, rb.short_write(image, KEEP))
    rb.expect_failed_run(r, "/dev/mtd4", count, first)
    fc.expect_partitions(r, (), {"mtd4": image[:KEEP]})
    fc.expect_reboots(r, 2)
