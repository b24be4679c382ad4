"""A NAND write that fails every time: ten numbered failure lines, a pause of one second after each but the last, the final line and -1; the partition stays erased."""
import os
import random
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, log_records, guest_case  # noqa: E402

IMAGE = random.Random(91).randbytes(200000)
FLASH = {"mtd4": random.Random(92).randbytes(1 << 20)}
INPUTS = {"Program.bin": IMAGE}
TIMEOUT = 90
SCRIPT = PRELUDE + r'''
cp "$TOOL" /tmp/busybox
emu_fail nandwrite always
emu_run "$FLASH_DRIVER" write /dev/mtd4 "$EMU_CASE/Program.bin" 0x800000 2 0 @LEN@ 0
'''.replace("@LEN@", str(len(IMAGE)))
DUMP = ["mtd4"]


def check(r):
    failures = ["NAND flash write failed[%d]." % i for i in range(10)]
    write = "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l %d -m %s/Program.bin" % (len(IMAGE), guest_case(r))
    r.expect_status(0)
    r.expect_console_lines(failures + ["NAND flash write final failed.", "result=-1"])
    r.expect("Write flash over." not in r.console, "no success line")
    r.expect_equal("update log", log_records(r),
                   ["Begin write flash, mtd:/dev/mtd4\n", "/tmp/busybox flash_eraseall /dev/mtd4\n", write + "\n"] +
                   [f + "\n" for f in failures] + ["NAND flash write final failed.\n"])
    r.expect_equal("nandwrite calls", len(r.calls_of("nandwrite")), 10)
    # The pause after each failure but the last, timed between the end of one failing run of the
    # write program and the start of the next (both stamped by the guest): a second of sleep,
    # exact, and the tool's own work around it (a log record, starting the program), which a
    # loaded guest stretches.
    calls = r.calls_of("nandwrite")
    pauses = [(b.start_ns - a.end_ns) / 1e9 for a, b in zip(calls, calls[1:])
              if a.end_ns is not None and b.start_ns is not None]
    if r.expect_equal("pauses timed", len(pauses), 9):
        for i, pause in enumerate(pauses):
            r.expect_between("pause after failure %d" % i, pause, 1.0, 1.5, wait=1.0)
    r.expect_flash("mtd4", b"")
