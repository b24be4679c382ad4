"""A fetch that never ends: after 601 polls without a rise in progress the watch gives -5 (the test-only time scale makes a poll 10 ms); with -check there is no reboot."""
from install_lib.install_common import FILES, PRELUDE, TEXTS, expect_run

TIMEOUT = 180
# 601 polls of a second each without the time scale.
NEEDS_TIME_SCALE = True
SCRIPT = PRELUDE + r'''
# An FTP server that accepts and then says nothing.
/usr/bin/python3 -c '
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 21)); s.listen(4)
conns = []
open("/run/emu/stall.ready", "w").close()
while True:
    conns.append(s.accept()[0])
' &
server=$!
i=0
while [ ! -e /run/emu/stall.ready ] && [ $i -lt 150 ]; do sleep 0.2; i=$((i + 1)); done
UPDATE_TEST_TIME_SCALE=0.01 runs stall update -ftp 127.0.0.1 all -check
kill $server; rm -f /run/emu/stall.ready
'''


def check(r):
    expect_run(r, "stall", 251, ["Begin to start watch!", "load or update failed!err:-5"],
               absent=["Update failed. System reboot soon..."])
    r.expect_no_reboot()
