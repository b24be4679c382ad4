"""eMMC board, mmcwrite exits 0 whatever it wrote: a kernel written short, then one with a byte written wrong, is each caught by the read-back of the card at the kernel partition's offset; the write is tried once, the update fails (no success text, no record, progress 101) and the recorder reboots."""
import os
import sys

from board_lib.board_common import EMMC_BOARD, EMMC_PARTS, emmc_inputs, emmc_old, emmc_setup
from install_lib.install_common import FILES, KERNEL, PRELUDE, TEXTS, expect_run, run_console

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

GUESTS = ("x86", "arm-full")
OLD = emmc_old(1201)
INPUTS = dict(emmc_inputs(OLD), **{"kernel.img": KERNEL})
OFFSET = next(off for dev, off, _, _ in EMMC_PARTS if dev == "/dev/mmcblk0p7")
AT = 77777
KEEP = 100000
TIMEOUT = 240
SCRIPT = PRELUDE + emmc_setup(OLD) + r'''
mkdir -p /tmp/usb /var/runtime/log
pkg /tmp/usb/Program.bin --board ''' + str(EMMC_BOARD) + r''' --kernel "$IMG/kernel.img"
emu_fault mmcwrite 'short %d'
runs short update -local /tmp/usb uImage -w
emu_fault mmcwrite 'flip-byte %d'
emu_run update -local /tmp/usb uImage -w
''' % (KEEP, AT)


def check(r):
    # The short write leaves the partition's old bytes after it.
    short = rb.mismatch(KERNEL, OFFSET, KERNEL[:KEEP] + OLD["/dev/mmcblk0p7"][KEEP:len(KERNEL)])
    r.expect_equal("read-backs that differ", rb.differs(r), [("/dev/mmcblk0",) + short, ("/dev/mmcblk0", 1, OFFSET + AT)])
    r.expect_equal("read-backs as written", rb.equals(r), [])
    r.expect_equal("mmcwrite calls", len(r.calls_of("mmcwrite")), 2)
    expect_run(r, "short", 255, ["update /dev/mmcblk0p7 failed!"])
    r.expect("success" not in (run_console(r, "short") or "") + r.console, "no run reports success")
    r.expect_status(255)
    r.expect_console_lines(["update /dev/mmcblk0p7 failed!"])
    r.expect_equal("progress file", rb.fc.progress(r), "101")
    r.expect(r.file("/var/runtime/log/update_record.log") is None, "no update record")
    # A failed run reboots whatever -w says: once each.
    r.expect_equal("writes to /proc/rmc/test", [b for _, b in r.resets], [b"r"] * 2)
