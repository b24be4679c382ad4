"""A program partition block that fails to erase: the tool's own flash_eraseall stops there with status 1, the writer returns that result without writing, the update is reported failed (progress 101), ends with the plain failure status 255 (never the program's own 1) and the recorder reboots; the kernel written before stays written, the blocks erased so far stay erased, the rest untouched and the rest of the partitions stay as they were."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_lib"))
import fault_common as fc  # noqa: E402

# Block 2 of the program partition takes one erase: the preload's.
fc.define_update_all(globals(), {"weakblocks": [("mtd5", 2, 1)]})


def check(r):
    r.expect_status(255)
    r.expect_console_lines(["update uImage......", "Write flash over.", "update program......",
                            "Begin write flash, mtd:/dev/mtd5", "/tmp/busybox flash_eraseall /dev/mtd5",
                            "Erase flash failed.", "update All.bin failed! ulRet=1",
                            "update failed! please try again!, ulRet=1", "Update failed. System reboot soon..."])
    # The applet's error ends the progress line it interrupts.
    r.expect("update: ioctl 0x40084d02 failed (error Input/output error)\n" in r.console, "the erase error")
    after = r.console[r.console.find("flash_eraseall /dev/mtd5"):]
    r.expect("nandwrite" not in after and "Write flash over." not in after and "success" not in after,
             "nothing written or reported as success after the failed erase: %r" % after[:600])
    fc.expect_log_in_order(r, ["/tmp/busybox flash_eraseall /dev/mtd5", "Erase flash failed, err=1\n",
                              "Erase flash failed.\n", "update program failed.\n", "update All.bin failed! ulRet=1\n"])
    r.expect_equal("progress file", fc.progress(r), "101")
    # Blocks 0 and 1 erased; nandsim erases the weak block and then reports
    # the failure; the blocks after it are untouched.
    old = fc.OLD["mtd5"]
    fc.expect_partitions(r, ("kernel",), {"mtd5": b"\xff" * (3 * fc.BLOCK) + old[3 * fc.BLOCK:]})
    fc.expect_reboots(r, 2)
