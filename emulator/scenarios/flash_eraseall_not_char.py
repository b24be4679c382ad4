"""flash_eraseall refuses a regular file and a block device, takes an option-like first argument as the device, and erases nothing."""
import os
import random
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE  # noqa: E402

OLD = random.Random(71).randbytes(1 << 20)
FLASH = {"mtd3": OLD}
SCRIPT = PRELUDE + r'''
echo data > /tmp/plain
emu_run /bin/sh -c '
"$0" flash_eraseall /tmp/plain; echo "file=$?"
"$0" flash_eraseall /dev/mtdblock3; echo "block=$?"
"$0" flash_eraseall -x /dev/mtd3; echo "option=$?"
' "$TOOL"
'''
DUMP = ["mtd3"]


def check(r):
    r.expect_status(0)
    r.expect_console("update: /tmp/plain: not a char device\nfile=1\n"
                     "update: /dev/mtdblock3: not a char device\nblock=1\n"
                     "update: can't open '-x' (error No such file or directory)\noption=1\n")
    r.expect_flash("mtd3", OLD)
