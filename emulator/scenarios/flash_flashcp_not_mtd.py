"""flashcp refuses device nodes that are not MTD character devices before erasing anything."""
import os
import random
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE  # noqa: E402

OLD = random.Random(41).randbytes(1 << 20)
FLASH = {"mtd4": OLD}
INPUTS = {"image.bin": random.Random(42).randbytes(0x3000)}
SCRIPT = PRELUDE + r'''
emu_run /bin/sh -c '
"$0" flashcp "$1" /dev/null; echo "null=$?"
"$0" flashcp "$1" /dev/mtdblock4; echo "block=$?"
"$0" flashcp "$1"; echo "no device=$?"
' "$TOOL" "$EMU_CASE/image.bin"
'''
DUMP = ["mtd4"]


def check(r):
    r.expect_status(0)
    r.expect_console("update: /dev/null is not a MTD flash device\nnull=1\n"
                     "update: /dev/mtdblock4 is not a MTD flash device\nblock=1\n"
                     "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\nno device=1\n")
    r.expect_flash("mtd4", OLD)
