"""update -v reports the versions of /program/.version, the emulated /proc/board_type and /proc/uboot_rev."""
import os
import re

GUESTS = ("x86", "arm-full")
TEXTS = {"board_type": "NVR-3216-HB\n", "uboot_rev": "V158-20190820\n"}
FILES = {
    "/program/.version": "PUB:B0720P23\nNEW:B0720P25\nINN:QRTXK410M007D05X\nBUILD:2019-08-20 14:31:07\n",
    # Read only when /program/.version is missing.
    "/.version": "PUB:A0001\nNEW:A0001\nINN:WRONG\n",
}
SCRIPT = "emu_run update -v"

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "versions.sh")) as f:
    MBEDTLS_VERSION = re.search(r"^mbedtls_upstream=(\S+)", f.read(), re.M).group(1)


def expect_report(r, versions):
    """The console is the version lines, then the TLS library's line: the
    device executable names its pinned mbed TLS; the x86 guest's host build
    names the libcurl it was linked with (its text: integration_version)."""
    head, _, last = r.console.rstrip("\n").rpartition("\n")
    r.expect(head + "\n" == versions, "console: got %r, expected %r first" % (r.console, versions))
    if r.guest == "arm":
        r.expect(last == "TLS library: Mbed TLS " + MBEDTLS_VERSION, "console: last line %r" % last)
    else:
        r.expect(re.fullmatch(r"TLS library: \S.*", last) is not None, "console: last line %r" % last)


def check(r):
    r.expect_status(0)
    expect_report(r, "Current version: B0720P23\n"
                     "New Pub version: B0720P25.190820\n"
                     "Inerversion: QRTXK410M007D05X\n"
                     "Board type: NVR-3216-HB\n"
                     "Uboot version: V158-20190820\n"
                     "Build date: 2019-08-20 14:31:07\n")
    # An informational option neither relocates, nor logs, nor reboots.
    r.expect_no_log()
    r.expect_files("/tmp", ["/tmp/reboot"])
    r.expect_no_reboot()
