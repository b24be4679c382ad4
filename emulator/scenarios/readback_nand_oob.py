"""On a yaffs2 root the program partition's image carries its spare areas (nandwrite -o), and the NAND writer writes the pages but drops the spare areas and exits 0 on every attempt: each read-back finds the pages as written and the free spare bytes erased from the first page on, the partition is erased and written again, and after ten attempts the update fails (progress 101, no success text, no record) and the recorder reboots; the web control after it stays as it was."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

fc = rb.fc
fc.define_update_all(globals(), {})
SCRIPT = "emu_fault nandwrite drop-oob\n" + SCRIPT  # noqa: F821 (defined above)


def check(r):
    image = fc.IMAGES["program"][1]
    count, page, byte = rb.oob_dropped(image)
    rb.expect_failed_run(r, "/dev/mtd5", count, page, oob_byte=byte)
    fc.expect_log_in_order(r, ["nandwrite -o /dev/mtd5"] + ["NAND flash write failed[%d].\n" % i for i in range(rb.ATTEMPTS)] +
                           ["NAND flash write final failed.\n", "update program failed.\n"])
    # The kernel once, the program on every attempt.
    r.expect_equal("nandwrite calls", len(r.calls_of("nandwrite")), 1 + rb.ATTEMPTS)
    fc.expect_partitions(r, ("kernel",), {"mtd5": image})
    fc.expect_reboots(r, 2)
