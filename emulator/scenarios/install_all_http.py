"""A whole update of "all" downloaded over HTTP from a server on 127.0.0.1 installs kernel, program and web control and reboots."""
from install_lib.install_common import ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, inputs, preloaded, whole_update_check

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2102)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /run/emu/http
pkg /run/emu/http/Program.bin ''' + PKG_ALL + r'''
emu-httpd --root /run/emu/http --port 8080 --log "$EMU_RESULT/http.log" \
  > "$EMU_RESULT/http.out" 2> "$EMU_RESULT/http.err" &
wait_port 8080
server=$!
emu_run update -mycloud http://127.0.0.1:8080/files/Program.bin all
kill $server; wait $server 2>/dev/null
rm -rf /run/emu/http
'''
DUMP = ALL_PARTS


def check(r):
    whole_update_check(r, FLASH)
    r.expect("GET /files/Program.bin" in open(r.dir + "/http.log").read(), "the package came over HTTP")
