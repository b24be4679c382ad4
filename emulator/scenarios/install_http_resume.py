"""A whole update of "all" over HTTP whose first download stalls part-way through the package: the tool gives up on that transfer after libcurl's 30 s below 1 byte/s, asks again from the first missing byte ("Range: bytes=M-") and installs kernel, program and web control byte for byte."""
from install_lib.install_common import ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, inputs, preloaded, whole_update_check

INPUTS = inputs()
FLASH = preloaded(2105)
# The package is about 900 KiB: the stall comes after less than half of it.
STALL_AT = 400 * 1024
URL_PATH = "/stall/%d/Program.bin" % STALL_AT
# The watch gives up after 601 polls without progress; scaled by 0.1 that is 60 s, above the
# 30 s the stalled transfer takes to time out (libcurl's own clock, not scaled). The reboot's
# waits shrink with it. A build without test hooks (the device build) waits them whole.
GUESTS = ("x86", "arm")
TIME_SCALE = 0.1
# The server holds the stalled transfer longer than the tool waits for it, so that the tool's
# time-out, not the server closing, ends it.
HOLD = 60
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /run/emu/http
pkg /run/emu/http/Program.bin ''' + PKG_ALL + r'''
echo "package $(wc -c < /run/emu/http/Program.bin) bytes" > "$EMU_RESULT/package.size"
emu-httpd --root /run/emu/http --port 8080 --log "$EMU_RESULT/http.log" --hold ''' + str(HOLD) + r''' \
  > "$EMU_RESULT/http.out" 2> "$EMU_RESULT/http.err" &
server=$!
wait_port 8080
UPDATE_TEST_TIME_SCALE=''' + str(TIME_SCALE) + r''' emu_run update -mycloud http://127.0.0.1:8080''' + URL_PATH + r''' all
kill $server; wait $server 2>/dev/null
rm -rf /run/emu/http
'''
DUMP = ALL_PARTS


def check(r):
    size = int(open(r.dir + "/package.size").read().split()[1])
    r.expect(STALL_AT < size * 3 // 4, "the stall at %d lies well inside the package of %d bytes" % (STALL_AT, size))
    # 30 s of stall and the update's own work, about 14 s on 2 cores.
    # The reboot's waits shrunk by the scale leave room for a tolerance of 0.2 s only; a build
    # that waits them whole (the device build) gets the usual one.
    scale = TIME_SCALE if r.time_scale else 1
    whole_update_check(r, FLASH, work=90, delays=tuple(scale * s for s in (6, 2, 1)),
                       tolerance=0.2 if r.time_scale else 0.6)
    r.expect_equal("requests", open(r.dir + "/http.log").read().splitlines(),
                   ["GET %s range=-" % URL_PATH, "GET %s range=bytes=%d-" % (URL_PATH, STALL_AT)])
    r.expect_console_lines(["Http breakpoint transmission fails. err is 28/200",
                            "Http breakpoint transmission fails. err is 0/206"])
