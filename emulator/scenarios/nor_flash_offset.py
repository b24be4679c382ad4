"""NOR board: the kernel entry's FlashOffset (not its partition's start) is where the writer's flashcp puts the image on the whole chip; the rest of its erase blocks is erased, every other byte of the chip is as before."""
import random

from board_lib.board_common import NOR_PARTS, nor_copy_lines, nor_expect_chip, nor_package, nor_setup
from install_lib.install_common import FILES, KERNEL, PRELUDE, TEXTS

# Inside the kernel partition, three erase blocks past its start.
GUESTS = ("x86", "arm-full")
OFFSET = dict((p[0], p[1]) for p in NOR_PARTS)["kernel"] + 3 * 0x10000
OLD = random.Random(4001).randbytes(8 << 20)
INPUTS = {"old.bin": OLD, "kernel.img": KERNEL}
TIMEOUT = 180
SCRIPT = PRELUDE + nor_setup() + r'''
emu_load mtd0 "$EMU_CASE/old.bin"
''' + nor_package(OFFSET) + r'''
emu_run update -local /tmp/usb uImage -w
emu_dump mtd0
'''


def check(r):
    r.expect_status(0)
    r.expect_console_lines(["update uImage......", "Write flash over."])
    r.expect_log_messages(["Begin write flash, mtd:/dev/mtd4"])
    r.expect_equal("flashcp commands", nor_copy_lines(r),
                   ["/tmp/busybox flashcp -g 4096 -l %d -o %d /tmp/usb/Program.bin /dev/mtd0" % (len(KERNEL), OFFSET)])
    nor_expect_chip(r, OLD, OFFSET, KERNEL)
    r.expect_no_reboot()
