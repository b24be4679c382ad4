"""eMMC board: a kernel entry whose flash range leaves its partition [0xcc0000, 0x14c0000) is refused before anything is written (the run fails, and reboots, as a failed update does), and mmcwrite never runs: an offset before the partition (the boot environment's place), one past its end and a length crossing it. An entry filling the partition exactly is written; every partition of the card holds the package or its old contents byte for byte."""
import random

from board_lib.board_common import EMMC_BOARD, EMMC_DEV, card_log, emmc_inputs, emmc_old, emmc_setup, expect_card, \
    set_flash_offset
from install_lib.install_common import FILES, KERNEL, PRELUDE, TEXTS, expect_run, run_console

OLD = emmc_old(1102)
EXACT = random.Random(1103).randbytes(0x800000)
INPUTS = dict(emmc_inputs(OLD), **{"kernel.img": KERNEL, "exact.img": EXACT})
TIMEOUT = 240
REFUSED = [("before", 0xc0000), ("past", 0x14c0000), ("crossing", 0x14c0000 - 0x1000)]
SCRIPT = PRELUDE + emmc_setup(OLD) + r'''
mkdir -p /var/runtime/log
''' + "".join('pkg /tmp/%s/Program.bin --board %d --kernel "$IMG/kernel.img"\n' % (name, EMMC_BOARD) +
              set_flash_offset("/tmp/%s/Program.bin" % name, 3, flash) +
              "runs %s update -local /tmp/%s uImage -w\n" % (name, name) for name, flash in REFUSED) + r'''
pkg /tmp/exact/Program.bin --board ''' + str(EMMC_BOARD) + r''' --kernel "$IMG/exact.img"
runs exact update -local /tmp/exact uImage -w
emu_card_dump
'''


def check(r):
    for name, flash in REFUSED:
        expect_run(r, name, 255, ["sub image uImage.bin: %d bytes at flash offset 0x%x lie outside partition "
                                  "/dev/mmcblk0p7 (0xcc0000 to 0x14c0000)" % (len(KERNEL), flash),
                                  "check update valid failed."], absent=["update uImage......"])
        r.expect("mmcwrite" not in (run_console(r, name) or "mmcwrite"), "run %s ran mmcwrite" % name)
    expect_run(r, "exact", 0, ["update uImage......", "Write flash over."])
    r.expect_equal("writes made (mode, partition, bytes)", card_log(r), ["raw %s %d" % (EMMC_DEV["kernel"], len(EXACT))])
    want = dict(OLD)
    want[EMMC_DEV["kernel"]] = EXACT + OLD[EMMC_DEV["kernel"]][len(EXACT):]
    expect_card(r, want)
    # Each refused run fails as a failed update does: its reboot, the device untouched; the
    # written ones (-w) do not reboot.
    r.expect_equal("termination requests to process 1", len(r.signals), 3 * len(REFUSED))
    r.expect_equal("writes to /proc/rmc/test", len(r.resets), len(REFUSED))
