"""A whole update of "all" by TFTP from the guest's own server on 127.0.0.1 installs kernel, program and web control and reboots."""
from install_lib.install_common import ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, inputs, preloaded, whole_update_check

GUESTS = ("x86", "arm")
INPUTS = inputs()
FLASH = preloaded(2104)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
rm -rf /run/emu/tftp-root
pkg /run/emu/tftp-root/Program.bin ''' + PKG_ALL + r'''
emu_tftpd /run/emu/tftp-root || echo "TFTP server did not start" >&2
emu_run update -tftp 127.0.0.1 all
'''
DUMP = ALL_PARTS


def check(r):
    whole_update_check(r, FLASH)
    r.expect("block size 8192" in open(r.dir + "/tftpd.log").read(), "fetched with block size 8192")
