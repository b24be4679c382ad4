"""Single kinds with -w: "program" alone (one summary line, no update record), kernel and configuration (two passes, each checking the CRC), "all" plus configuration (the All.bin pass, then Config.bin); no reboot after a -wait success."""
from install_lib.install_common import (CONFIG, FILES, KERNEL, PRELUDE, PROGRAM, TEXTS, WEB, IMAGES2,
                                        expect_flash_at, expect_run, inputs, run_console)

import random

# Old configuration bytes: the pass must erase them.
FLASH = {"mtd3": random.Random(3).randbytes(256 * 1024)}
INPUTS = inputs()
TIMEOUT = 300
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
pkg /tmp/a/Program.bin --kernel "$IMG/kernel.img" --program "$IMG/program.img" --activex "$IMG/web.img" \
  --config "$IMG/config.img"
runs program update -local /tmp/a program -w -loop
[ -e /var/runtime/log/update_record.log ] && echo "record after program" >> "$EMU_RESULT/notes"
dump_as program mtd5 mtd4
: > /var/log/update.log
runs kernel_config update -local /tmp/a uImage config -w -loop
cp /var/log/update.log "$EMU_RESULT/kernel_config.log"
dump_as kernel_config mtd4 mtd3
pkg /tmp/b/Program.bin --kernel "$IMG/kernel2.img" --program "$IMG/program2.img" --activex "$IMG/web2.img" \
  --config "$IMG/config2.img"
: > /var/log/update.log
runs all_config update -local /tmp/b all config -w -loop
'''
DUMP = ["mtd3", "mtd4", "mtd5", "mtd6"]


def check(r):
    expect_run(r, "program", 0, ["update program......", "done!", "update program success!"],
               absent=["update all success!", "update uImage success!"])
    text = run_console(r, "program") or ""
    r.expect_equal("summary lines of program", [l for l in text.splitlines() if l.endswith(" success!")],
                   ["update program success!"])
    r.expect(not (r.file("/notes") or b"") and not _exists(r, "notes"), "no update record after program alone")
    expect_flash_at(r, "program", "mtd5", PROGRAM)
    expect_flash_at(r, "program", "mtd4", b"")

    expect_run(r, "kernel_config", 0, ["update uImage......", "remount config mtd as read-only",
                                       "loading config....", "update uImage success!", "update config success!"])
    log = open(r.dir + "/kernel_config.log").read()
    r.expect_equal("CRC checks in kernel+config", log.count("Read head crc: "), 2)
    expect_flash_at(r, "kernel_config", "mtd4", KERNEL)
    # On NAND the configuration partition is erased and left erased.
    expect_flash_at(r, "kernel_config", "mtd3", b"")

    expect_run(r, "all_config", 0, ["update uImage......", "update program......",
                                    "update web oem activex & logo......", "loading config....", "done!"])
    r.expect_equal("CRC checks in all+config", (r.log or "").count("Read head crc: "), 2)
    r.expect_flash("mtd4", IMAGES2["kernel2.img"])
    r.expect_flash("mtd5", IMAGES2["program2.img"])
    r.expect_flash("mtd6", IMAGES2["web2.img"])
    r.expect_flash("mtd3", b"")
    r.expect_no_reboot()


def _exists(r, name):
    import os
    return os.path.exists(os.path.join(r.dir, name))
