"""A whole update of "all" from a local package directory installs kernel, program and web control itself, writes the update record and reboots in stages."""
from install_lib.install_common import FILES, PKG_ALL, PRELUDE, TEXTS, inputs, whole_update_check

INPUTS = inputs()
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
pkg /tmp/usb/Program.bin ''' + PKG_ALL + r'''
emu_run update -local /tmp/usb all
'''
DUMP = ["mtd4", "mtd5", "mtd6"]


def check(r):
    whole_update_check(r)
    # The package stays where the operator put it.
    r.expect("/tmp/usb/Program.bin" in r.listing, "the local package is left in place")
