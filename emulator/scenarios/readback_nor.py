"""NOR board, the copy made by a writer that exits 0 whatever it wrote: one that writes a byte of the kernel wrong every time is caught by each read-back of the chip at the byte's offset and the update fails after ten attempts (no success text, no record, progress 101, reboot); one that stops short on its first attempt only is caught once, the retry writes the kernel and the update succeeds with both attempts in the log."""
import os
import random
import sys

from board_lib.board_common import NOR_PARTS, nor_expect_chip, nor_package, nor_setup
from install_lib.install_common import FILES, KERNEL, PRELUDE, TEXTS, expect_run

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

GUESTS = ("x86", "arm-full")
# Its flashcp is a stand-in that the run copies into /tmp/busybox (a test build's hook).
NEEDS_TEST_HOOKS = True
OFFSET = dict((p[0], p[1]) for p in NOR_PARTS)["kernel"]
OLD = random.Random(4102).randbytes(8 << 20)
INPUTS = {"old.bin": OLD, "kernel.img": KERNEL}
AT = 123457
KEEP = 70000
TIMEOUT = 240
SCRIPT = PRELUDE + nor_setup() + r'''
emu_load mtd0 "$EMU_CASE/old.bin"
''' + nor_package(OFFSET) + r'''
emu_nor_standin_copy
emu_fault flashcp 'once short %d'
runs retried update -local /tmp/usb uImage -w
emu_dump mtd0
mv "$EMU_RESULT/flash/mtd0.bin" "$EMU_RESULT/retried-mtd0.bin"
emu_fault flashcp 'flip-byte %d'
emu_run update -local /tmp/usb uImage -w
emu_dump mtd0
''' % (KEEP, AT)


def check(r):
    expect_run(r, "retried", 0, ["update uImage......", "Write flash over."])
    with open(os.path.join(r.dir, "retried-mtd0.bin"), "rb") as f:
        retried = f.read()
    r.expect(retried[OFFSET:OFFSET + len(KERNEL)] == KERNEL, "the retried run left the kernel on the chip")
    short = rb.mismatch(KERNEL, OFFSET, rb.short_write(KERNEL, KEEP))
    failed = [("/dev/mtd0", 1, OFFSET + AT)] * rb.ATTEMPTS
    r.expect_equal("read-backs that differ", rb.differs(r), [("/dev/mtd0",) + short] + failed)
    r.expect_equal("read-backs as written", rb.equals(r), [("/dev/mtd0", len(KERNEL))])
    messages = [m for m in r.log_messages() if m.startswith("NOR flash write") or m == "Write flash over."]
    r.expect_equal("writer's records", messages,
                   ["NOR flash write failed[0] error [-1]", "Write flash over."]
                   + ["NOR flash write failed[%d] error [-1]" % i for i in range(rb.ATTEMPTS)]
                   + ["NOR flash write final failed."])
    r.expect_equal("exit status of the failing run", r.status, 255)
    r.expect("success" not in r.console, "the failing run reports no success: %r" % r.console[-600:])
    r.expect_equal("progress file", rb.fc.progress(r), "101")
    nor_expect_chip(r, OLD, OFFSET, rb.flipped(KERNEL, AT))
    r.expect_reboot((6, 2, 1), work=120)
