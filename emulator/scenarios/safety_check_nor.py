"""NOR board: a check of a kernel package (-check) leaves the chip as it was, lock bits included: no unlock request reaches the chip (neither "unlock flash success!" nor "failed to unlock flash" is printed), every byte of the chip is as before, and nothing reboots."""
import random

from board_lib.board_common import NOR_PARTS, nor_package, nor_setup
from install_lib.install_common import FILES, KERNEL, PRELUDE, TEXTS  # noqa: F401

GUESTS = ("x86",)
OLD = random.Random(4002).randbytes(8 << 20)
INPUTS = {"old.bin": OLD, "kernel.img": KERNEL}
TIMEOUT = 180
SCRIPT = PRELUDE + nor_setup() + r'''
emu_load mtd0 "$EMU_CASE/old.bin"
''' + nor_package(dict((p[0], p[1]) for p in NOR_PARTS)["kernel"]) + r'''
emu_run update -local /tmp/usb uImage -check
emu_dump mtd0
'''


def check(r):
    r.expect_status(0)
    for line in ("unlock flash success!", "failed to unlock flash"):
        r.expect(line not in r.console, "a check asked the chip to unlock: %r" % r.console[-600:])
    f = r.flash("mtd0")
    if r.expect(f is not None, "mtd0 was not read back"):
        r.expect(f.data[:len(OLD)] == OLD, "mtd0 changed in a check")
    r.expect_no_reboot()
