"""The NAND writer writes one byte of the kernel wrong and exits 0 on every attempt: each read-back finds the byte at its offset, the partition is erased and written again, and after ten attempts the update fails (progress 101, no success text, no record) and the recorder reboots; the partitions after the kernel stay as they were."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

fc = rb.fc
AT = 300000
fc.define_update_all(globals(), {})
SCRIPT = "emu_fault nandwrite 'flip-byte %d'\n" % AT + SCRIPT  # noqa: F821 (defined above)


def check(r):
    rb.expect_failed_run(r, "/dev/mtd4", 1, AT)
    fc.expect_log_in_order(r, ["NAND flash write failed[%d].\n" % i for i in range(rb.ATTEMPTS)] +
                           ["NAND flash write final failed.\n", "update uImage failed.\n"])
    # The first erase and one before each retry.
    r.expect_equal("nandwrite calls", len(r.calls_of("nandwrite")), rb.ATTEMPTS)
    fc.expect_partitions(r, (), {"mtd4": rb.flipped(fc.IMAGES["kernel"][1], AT)})
    fc.expect_reboots(r, 2)
