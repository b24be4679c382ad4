"""update -v falls back to /.version, shows .000000 and an empty date without BUILD, and "Unknown" for empty kernel files."""
from version_report import expect_report

GUESTS = ("x86", "arm-full")
FILES = {"/.version": "PUB:B0720P23\nINN:PLMWK410M002D18\nNEW:B0720P24\nNEW:B0720P26 later words\n"}
SCRIPT = "emu_run update -v"


def check(r):
    r.expect_status(0)
    expect_report(r, "Current version: B0720P23\n"
                     "New Pub version: B0720P26.000000\n"
                     "Inerversion: PLMWK410M002D18\n"
                     "Board type: Unknown\n"
                     "Uboot version: Unknown\n"
                     "Build date:  \n")
    r.expect_no_log()
    r.expect_no_reboot()
