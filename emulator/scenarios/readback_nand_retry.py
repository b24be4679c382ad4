"""The NAND writer writes one byte of the kernel wrong on its first call only: the read-back finds it, the partition is erased and written again, the second read-back finds it as written and the whole update succeeds; both attempts are in the log."""
import os
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

fc = rb.fc
AT = 4321
fc.define_update_all(globals(), {})
SCRIPT = "emu_fault nandwrite 'once flip-byte %d'\n" % AT + SCRIPT  # noqa: F821 (defined above)


def check(r):
    r.expect_status(0)
    r.expect_equal("read-backs that differ", rb.differs(r), [("/dev/mtd4", 1, AT)])
    # Whole partitions of good blocks: the kernel's 64 blocks (twice), program 778, web control 63.
    r.expect_equal("read-backs as written", rb.equals(r),
                   [("/dev/mtd4", 64 * fc.BLOCK), ("/dev/mtd5", 778 * fc.BLOCK), ("/dev/mtd6", 63 * fc.BLOCK)])
    fc.expect_log_in_order(r, ["/tmp/busybox flash_eraseall /dev/mtd4", "nandwrite -p /dev/mtd4",
                              "bytes differ", "NAND flash write failed[0].\n",
                              "/tmp/busybox flash_eraseall /dev/mtd4", "nandwrite -p /dev/mtd4",
                              "read back /dev/mtd4: %d bytes as written" % (64 * fc.BLOCK), "Write flash over.\n",
                              "update All.bin: read back %d bytes in " % ((2 * 64 + 778 + 63) * fc.BLOCK),
                              "update all success!"])
    r.expect_equal("nandwrite calls", len(r.calls_of("nandwrite")), 4)
    r.expect_equal("progress file", fc.progress(r), "100")
    fc.expect_partitions(r, fc.WRITTEN_BY_ALL)
    fc.expect_reboots(r, 1)
