"""A wrong payload CRC: with -force the package is installed anyway; without it the pass fails with -4 before /tmp/oem is touched or anything is written, the package copy is removed, the progress file shows the failure (101) and the failed update reboots in stages."""
from install_lib.install_common import (ALL_PARTS, FILES, PRELUDE, PROGRAM, TEXTS, expect_partitions, expect_run,
                                        inputs, preloaded)

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2108)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
pkg /run/emu/srv/Program.bin --kernel "$IMG/kernel.img" --program "$IMG/program.img" --crc-text 12345
cp /run/emu/srv/Program.bin /tmp/Program.bin
runs forced update -local /tmp program -force -w -loop
dump_as forced $ALL_PARTS
cp /run/emu/srv/Program.bin /tmp/Program.bin
mkdir -p /tmp/oem && echo keep > /tmp/oem/marker
emu_run update -local /tmp program -loop
rm -rf /run/emu/srv
'''
DUMP = ALL_PARTS


def check(r):
    expect_run(r, "forced", 0, ["update program......", "done!", "update program success!"])
    forced = {"mtd5": PROGRAM}
    expect_partitions(r, FLASH, forced, at="forced")
    r.expect_equal("exit status", r.status, 252)
    r.expect_console_lines(["update check crc failed.",
                            "update failed! please try again!, ulRet=-4", "err:-4!",
                            "Update failed. System reboot soon..."])
    r.expect_equal("/tmp/oem/marker", r.file("/tmp/oem/marker"), b"keep\n")
    r.expect("/tmp/Program.bin" not in r.listing, "the package copy is removed")
    # The pass removes the progress file with the package; the worker's failure report writes it again.
    r.expect_equal("progress file", r.file("/tmp/update_rate.log"), b"101")
    expect_partitions(r, FLASH, forced)
    r.expect_reboot((6, 2, 1), work=40)
