"""NOR board: a flashcp that fails twice is retried after a pause each time and the third attempt writes the kernel; one that always fails is tried ten times, then the update fails with "NOR flash write final failed.", leaves the chip alone and reboots."""
import os
import random

from board_lib.board_common import NOR_FLAKY_COPY, NOR_PARTS, nor_copy_lines, nor_expect_chip, nor_package, nor_setup
from install_lib.install_common import FILES, KERNEL, PRELUDE, TEXTS, expect_run

GUESTS = ("x86", "arm-full")
# Its flashcp is a stand-in that the run copies into /tmp/busybox (a test build's hook).
NEEDS_TEST_HOOKS = True
OFFSET = dict((p[0], p[1]) for p in NOR_PARTS)["kernel"]
OLD = random.Random(4002).randbytes(8 << 20)
INPUTS = {"old.bin": OLD, "kernel.img": KERNEL}
ATTEMPTS = 10
TIMEOUT = 240
SCRIPT = PRELUDE + nor_setup() + r'''
emu_load mtd0 "$EMU_CASE/old.bin"
''' + nor_package(OFFSET) + NOR_FLAKY_COPY + r'''
echo 2 > /run/emu/nor.fail
runs retried update -local /tmp/usb uImage -w
mv /run/emu/nor.attempts "$EMU_RESULT/attempts.retried"
echo always > /run/emu/nor.fail
emu_run update -local /tmp/usb uImage -w
cp /run/emu/nor.attempts "$EMU_RESULT/attempts.failed"
emu_dump mtd0
'''
COPY = "/tmp/busybox flashcp -g 4096 -l %d -o %d /tmp/usb/Program.bin /dev/mtd0" % (len(KERNEL), OFFSET)


def attempts(r, name):
    try:
        with open(os.path.join(r.dir, "attempts." + name)) as f:
            return [int(x) / 1e9 for x in f.read().split()]
    except OSError:
        return []


def check(r):
    retried = attempts(r, "retried")
    failed = attempts(r, "failed")
    r.expect_equal("flashcp attempts of the retried run", len(retried), 3)
    r.expect_equal("flashcp attempts of the failing run", len(failed), ATTEMPTS)
    for name, times in (("retried", retried), ("failing", failed)):
        gaps = [b - a for a, b in zip(times, times[1:])]
        r.expect(all(g >= 0.95 for g in gaps), "%s run: a pause of a second before each retry: %r" % (name, gaps))
    expect_run(r, "retried", 0, ["update uImage......", "Write flash over."])
    r.expect_console_lines(["Update failed. System reboot soon..."])
    r.expect("Write flash over." not in r.console, "the failing run reports no write: %r" % r.console)
    r.expect_equal("exit status of the failing run", r.status, 255)
    # Both runs logged: the retried one's two failures and its write, then all of the failing one's.
    messages = [m for m in r.log_messages() if m.startswith("NOR flash write") or m == "Write flash over."]
    r.expect_equal("writer's records", messages,
                   ["NOR flash write failed[0] error [1]", "NOR flash write failed[1] error [1]", "Write flash over."]
                   + ["NOR flash write failed[%d] error [1]" % i for i in range(ATTEMPTS)]
                   + ["NOR flash write final failed."])
    r.expect_equal("flashcp commands logged", nor_copy_lines(r), [COPY, COPY])
    r.expect_log_messages(["update uImage failed.", "Update failed. System reboot soon..."])
    nor_expect_chip(r, OLD, OFFSET, KERNEL)
    # The retried run, with -w, does not reboot; the failed one reboots whatever -w says.
    # The card or chip set-up and the writes come before the reboot decision (16 and 19 s measured
    # on a loaded machine).
    r.expect_reboot((6, 2, 1), work=90)
