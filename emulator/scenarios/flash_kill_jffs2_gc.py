"""UPDATE_KillJffs2Gc counts the "mtd" lines of /proc/mtd (mtdram and the eight NAND partitions) and runs one killall per MTD device, in order."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, log_records  # noqa: E402

SCRIPT = PRELUDE + r'''
emu_run "$FLASH_DRIVER" kill-gc
'''


def check(r):
    cmds = ["kill cmd killall -9 jffs2_gcd_mtd%d" % i for i in range(9)]
    r.expect_status(0)
    r.expect_equal("update log", log_records(r), [c + "\n" for c in cmds])
    r.expect_console_lines(cmds + ["result=0"])
