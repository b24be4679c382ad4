"""A wrong payload CRC: with -force the package is installed anyway; without it the pass fails with -4 before /tmp/oem is touched, the progress file and package copy are removed, and the failed update reboots in stages."""
from install_lib.install_common import FILES, PRELUDE, PROGRAM, TEXTS, expect_run, inputs

INPUTS = inputs()
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
pkg /run/emu/srv/Program.bin --kernel "$IMG/kernel.img" --program "$IMG/program.img" --crc-text 12345
cp /run/emu/srv/Program.bin /tmp/Program.bin
runs forced update -local /tmp program -force -w -loop
dump_as forced mtd5
cp /run/emu/srv/Program.bin /tmp/Program.bin
mkdir -p /tmp/oem && echo keep > /tmp/oem/marker
emu_run update -local /tmp program -loop
rm -rf /run/emu/srv
'''
DUMP = ["mtd4"]


def check(r):
    from install_lib.install_common import expect_flash_at
    expect_run(r, "forced", 0, ["update program......", "done!", "update program success!"])
    expect_flash_at(r, "forced", "mtd5", PROGRAM)
    r.expect_equal("exit status", r.status, 252)
    r.expect_console_lines(["update check crc failed.",
                            "update failed! please try again!, ulRet=-4", "err:-4!",
                            "Update failed. System reboot soon..."])
    r.expect_equal("/tmp/oem/marker", r.file("/tmp/oem/marker"), b"keep\n")
    r.expect("/tmp/Program.bin" not in r.listing, "the package copy is removed")
    r.expect("/tmp/update_rate.log" not in r.listing or r.file("/tmp/update_rate.log").strip() == b"101",
             "the progress file is removed or shows the failure")
    r.expect_flash("mtd4", b"")
    r.expect_reboot((6, 2, 1))
