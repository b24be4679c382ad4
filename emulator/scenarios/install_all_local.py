"""A whole update of "all" from a local package directory installs kernel, program and web control itself, writes the update record and reboots in stages."""
from install_lib.install_common import ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, inputs, preloaded, whole_update_check

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2103)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
pkg /tmp/usb/Program.bin ''' + PKG_ALL + r'''
emu_run update -local /tmp/usb all
'''
DUMP = ALL_PARTS


def check(r):
    whole_update_check(r, FLASH)
    # The package stays where the operator put it.
    r.expect("/tmp/usb/Program.bin" in r.listing, "the local package is left in place")
