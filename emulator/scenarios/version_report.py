"""update -v reports the versions of /program/.version, the emulated /proc/board_type and /proc/uboot_rev."""

GUESTS = ("x86", "arm-full")
TEXTS = {"board_type": "NVR-3216-HB\n", "uboot_rev": "V158-20190820\n"}
FILES = {
    "/program/.version": "PUB:B0720P23\nNEW:B0720P25\nINN:QRTXK410M007D05X\nBUILD:2019-08-20 14:31:07\n",
    # Read only when /program/.version is missing.
    "/.version": "PUB:A0001\nNEW:A0001\nINN:WRONG\n",
}
SCRIPT = "emu_run update -v"


def check(r):
    r.expect_status(0)
    r.expect_console("Current version: B0720P23\n"
                     "New Pub version: B0720P25.190820\n"
                     "Inerversion: QRTXK410M007D05X\n"
                     "Board type: NVR-3216-HB\n"
                     "Uboot version: V158-20190820\n"
                     "Build date: 2019-08-20 14:31:07\n")
    # An informational option neither relocates, nor logs, nor reboots.
    r.expect_no_log()
    r.expect_files("/tmp", ["/tmp/reboot"])
    r.expect_no_reboot()
