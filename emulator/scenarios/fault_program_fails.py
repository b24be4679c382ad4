"""A kernel page that no longer takes a write: nandwrite fails ten times, the writer reports each attempt, "NAND flash write final failed." and -1, the update is reported failed (progress 101) and the recorder reboots; the kernel partition holds the image up to the failing page and stays erased after it and the partitions after it stay as they were."""
import os
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_lib"))
import fault_common as fc  # noqa: E402

# Page 70 (in block 1) of the kernel partition takes one write: the preload's.
PAGE = 70
fc.define_update_all(globals(), {"weakpages": [("mtd4", PAGE, 1)]})


def check(r):
    attempts = ["NAND flash write failed[%d]." % i for i in range(10)]
    r.expect_status(255)
    r.expect_console_lines(["update uImage......", "Begin write flash, mtd:/dev/mtd4"] + attempts +
                           ["NAND flash write final failed.", "update All.bin failed! ulRet=-1",
                            "update failed! please try again!, ulRet=-1", "Update failed. System reboot soon...",
                            # The outer run reports the package's tool's 255 as its own code.
                            "update All.bin failed! ulRet=-1", "Update failed. System reboot soon..."])
    r.expect("Write flash over." not in r.console and "success" not in r.console,
             "nothing reported as written or successful")
    fc.expect_log_in_order(r, ["nandwrite -p /dev/mtd4"] + [a + "\n" for a in attempts] +
                           ["NAND flash write final failed.\n", "update uImage failed.\n",
                            "update All.bin failed! ulRet=-1\n", "update failed! please try again!, ulRet=-1\n",
                            "update All.bin failed! ulRet=-1\n", "update failed! please try again!, ulRet=-1\n"])
    r.expect_equal("nandwrite calls", len(r.calls_of("nandwrite")), 10)
    r.expect_equal("progress file", fc.progress(r), "101")
    # The pages before the weak one hold the image; nandsim programs the weak
    # page and then reports the failure; the rest stays erased.
    fc.expect_partitions(r, (), {"mtd4": fc.IMAGES["kernel"][1][:(PAGE + 1) * 2048]})
    fc.expect_reboots(r, 2)
