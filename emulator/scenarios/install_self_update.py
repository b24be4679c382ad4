"""A package that carries this tool as its update tool: the first tool extracts it to /tmp/busybox and runs it with -local, the type word, -w and -loop; it installs and ends without rebooting; the first tool reports 99 and 100, writes the three-line update record and reboots."""
import re

from install_lib.install_common import (ALL_PARTS, FILES, KERNEL, NEW_INNER, OLD_INNER, PKG_ALL, PRELUDE, PROGRAM,
                                        READBACK_ALL, TEXTS, WEB, expect_partitions, inputs, preloaded, record_lines)

GUESTS = ("x86", "arm")
INPUTS = inputs()
FLASH = preloaded(2105)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
pkg /tmp/usb/Program.bin ''' + PKG_ALL + r''' --tool /usr/bin/update
emu_run update -local /tmp/usb all
'''
DUMP = ALL_PARTS


def check(r):
    r.expect_status(0)
    r.expect_console_lines(["after encode, szUpdatePara: all  -w",
                            "Launch update cmd (/tmp/busybox update -local /tmp/usb/ all -w -loop)",
                            "Start update process: update -local /tmp/usb/ all -w -loop ",
                            "update uImage......", "update program......", "update web oem activex & logo......",
                            "done!"])
    # The package's tool (no self-update bit) prints its summary and no reboot text. In each tool
    # the watch ends at 100 while the worker still writes the record, so the worker's "done!" may
    # come before or after its main thread's summary (the package's tool) or reboot text (the first
    # tool); the first tool's lines all follow the package's tool, which it waits for.
    # Each tool's pass ends with its read-back line: the package's tool read back the three
    # partitions it wrote whole, the first tool wrote nothing itself.
    ending = r.console[r.console.rindex("Write flash over.\n"):] if "Write flash over.\n" in r.console else ""
    ending = re.sub(r"(read back \d+ bytes in) \d+\.\d{3} s\n", r"\1 T s\n", ending)
    inner_pass = "update All.bin: read back %d bytes in T s\n" % READBACK_ALL
    outer_pass = "update All.bin: read back 0 bytes in T s\n"
    inner = ("done!\nupdate all success!\n", "update all success!\ndone!\n")
    outer = ("done!\nUpdate success. System reboot now...", "Update success. System reboot now...done!\n")
    r.expect(ending in {"Write flash over.\n" + inner_pass + i + outer_pass + o for i in inner for o in outer},
             "the ending: %r" % ending)
    # Either tool's "done!" may end the reboot text's line, so count the texts, not whole lines.
    r.expect_equal("done! texts", r.console.count("done!\n"), 2)
    r.expect_equal("reboot texts", r.console.count("Update success. System reboot now..."), 1)
    expect_partitions(r, FLASH, {"mtd4": KERNEL, "mtd5": PROGRAM, "mtd6": WEB})
    r.expect("/tmp/busybox" in r.listing, "the package's tool stays at /tmp/busybox")
    r.expect("/tmp/usb/Program.bin" in r.listing and "/tmp/usb/lnAll.bin" not in r.listing,
             "the hard link is renamed back to the package: %s" % sorted(p for p in r.listing if "usb" in p))
    r.expect_equal("progress file", (r.file("/tmp/update_rate.log") or b"").strip(), b"100")
    lines = record_lines(r) or []
    r.expect_equal("update record", lines[:2], ["Previous Verion: " + OLD_INNER, "Upgraded Verion: " + NEW_INNER])
    r.expect_equal("update record line count", len(lines), 3)
    r.expect_reboot((6, 2, 1), work=60)
