"""The guest's TFTP server on 127.0.0.1 serves BusyBox's tftp client with the block size the tool asks for (8192)."""
import random

GUESTS = ("x86", "arm-full")
PACKAGE = random.Random(11).randbytes(200 * 1024 + 123)
INPUTS = {"Program.bin": PACKAGE}
SCRIPT = r'''
mkdir -p /tmp/srv && cp "$EMU_CASE/Program.bin" /tmp/srv/
emu_tftpd /tmp/srv
emu_run /bin/sh -c '
tftp -g -r Program.bin -l /tmp/Program.bin -b 8192 127.0.0.1; echo "get=$?"
tftp -g -r missing.bin -l /tmp/missing.bin -b 8192 127.0.0.1; echo "missing=$?"
'
'''


def check(r):
    r.expect_console_lines(["get=0", "missing=1"])
    r.expect_equal("fetched file", r.file("/tmp/Program.bin"), PACKAGE)
    log = open(r.dir + "/tftpd.log").read()
    r.expect("block size 8192" in log, "server used block size 8192: %r" % log)
