"""The real tool, with no TFTP server to fetch from, fails its update, relocates into /tmp/memupdate first and reboots in stages: init records the three SIGTERMs and the reset."""

GUESTS = ("x86", "arm-full")
FILES = {"/program/.version": "PUB:B0720P23\nNEW:B0720P23\nINN:QRTXK410M007D05\n"}
TEXTS = {"board_type": "NVR-3216-HB\n", "uboot_rev": "V158\n"}
TIMEOUT = 240
SCRIPT = "emu_run update -tftp 127.0.0.1 all"


def check(r):
    r.expect(r.status not in (None, 0), "the update fails: status %r" % r.status)
    r.expect_console_lines(["Update failed. System reboot soon..."])
    r.expect("/tmp/memupdate" in r.listing, "the tool ran from its RAM copy /tmp/memupdate")
    r.expect_log_messages(["Update failed. System reboot soon..."])
    # The fetch gives up about 49 s into the run on 2 cores.
    r.expect_reboot((6, 2, 1), work=200)
