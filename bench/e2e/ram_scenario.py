"""Peak RAM of whole keyed updates of a 96 MiB package on the emulated
recorder (x86 guest, a build with the test-only keys): from a local
directory, over HTTP and by TFTP, after one update not counted. Every 50 ms the guest's shared memory
(Shmem of /proc/meminfo: /tmp, the other tmpfs and the tool's private
copies) above its level before the run is added to the tool's resident size
(VmRSS of its process); the peak of that sum is the run's RAM, reported
also as a multiple of the package. The package is served from the host
share, so that it takes none of the guest's RAM before the run. Run by
bench/e2e/ram.sh."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "emulator", "scenarios"))
from install_lib.install_common import FILES, PRELUDE, TEXTS  # noqa: E402,F401

MIB = 96
WAYS = ("local", "http", "tftp")
TIMEOUT = 3000
GUESTS = ("x86-signed",)
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
KEYS=$EMU_SRC/../tests/sign/keys
srv="$EMU_CASE/srv"
rm -rf "$srv" "$EMU_CASE/img"; mkdir -p "$srv" "$EMU_CASE/img"
head -c 1048576 /dev/urandom > "$EMU_CASE"/img/kernel.img
head -c 524288 /dev/urandom > "$EMU_CASE"/img/web.img
head -c $(( (''' + str(MIB) + r''' * 1048576) - 1572864 - 8192 )) /dev/urandom > "$EMU_CASE"/img/program.img
pkg "$srv/Program.bin" --kernel "$EMU_CASE"/img/kernel.img --program "$EMU_CASE"/img/program.img --activex "$EMU_CASE"/img/web.img
rm -rf "$EMU_CASE/img"
"$MKPKG" sign --key "$KEYS/test-only-ec.key.pem" "$srv/Program.bin" >> "$EMU_RESULT/mkpkg.log" 2>&1 ||
  echo "mkpkg sign failed" >&2
echo "package_bytes=$(stat -c %s "$srv/Program.bin")" >> "$EMU_RESULT/ram.txt"
shmem() { awk '/^Shmem:/ { print $2 }' /proc/meminfo; }
# "NAME status=S peak_kib=K": the peak of the shared memory's growth plus
# the tool's resident size, sampled every 50 ms until the tool ends.
measure() {
  name=$1; shift
  sync; echo 3 > /proc/sys/vm/drop_caches
  base=$(shmem)
  "$@" > "$EMU_RESULT/$name.console" 2>&1 &
  pid=$!
  peak=0 peak_shm=0 peak_rss=0
  while [ -d /proc/$pid ] && ! grep -q '^State:.*Z' /proc/$pid/status 2>/dev/null; do
    m=$(awk -v base="$base" '/^Shmem:/ { s = $2 - base } END { print s }' /proc/meminfo)
    r=$(awk '/^VmRSS:/ { print $2 }' /proc/$pid/status 2>/dev/null)
    r=${r:-0}
    [ $((m + r)) -gt "$peak" ] && peak=$((m + r))
    [ "$m" -gt "$peak_shm" ] && peak_shm=$m
    [ "$r" -gt "$peak_rss" ] && peak_rss=$r
    sleep 0.05
  done
  wait $pid
  echo "$name status=$? peak_kib=$peak shm_kib=$peak_shm rss_kib=$peak_rss" >> "$EMU_RESULT/ram.txt"
  rm -f /tmp/Program.bin /tmp/Program.bin.sig /tmp/Program.bin.url /var/log/update.log
}
# A first update, not counted: what only the first run of a boot leaves
# (the models copied, the configuration cleared) stays out of the figures.
update -local "$srv" all -w > "$EMU_RESULT/warmup.console" 2>&1
rm -f /tmp/Program.bin /tmp/Program.bin.sig /var/log/update.log
measure local update -local "$srv" all -w
emu-httpd --root "$srv" --port 8080 --log "$EMU_RESULT/http.log" > "$EMU_RESULT/http.out" 2> "$EMU_RESULT/http.err" &
server=$!
wait_port 8080
measure http update -mycloud http://127.0.0.1:8080/files/Program.bin all -w
kill $server; wait $server 2>/dev/null
emu_tftpd "$srv" || echo "TFTP server did not start" >&2
measure tftp update -tftp 127.0.0.1 all -w
rm -rf "$srv"
'''


def figures(r):
    path = os.path.join(r.dir, "ram.txt")
    text = open(path).read() if os.path.exists(path) else ""
    size = re.search(r"package_bytes=(\d+)", text)
    runs = dict((m.group(1), (int(m.group(2)), int(m.group(3))))
                for m in re.finditer(r"^(\w+) status=(\d+) peak_kib=(\d+) ", text, re.M))
    return (int(size.group(1)) if size else 0), runs, text


def check(r):
    size, runs, text = figures(r)
    r.expect(size > 0 and sorted(runs) == sorted(WAYS) and all(s == 0 for s, _ in runs.values()),
             "every run succeeded: %r" % text)


def report(r, out):
    size, runs, text = figures(r)
    out.write(text)
    for way in WAYS:
        if way in runs and size:
            out.write("%s: peak RAM %d KiB = %.3f x the package (package + %.1f MiB)\n" % (way, runs[way][1], runs[way][1] * 1024 / size, (runs[way][1] * 1024 - size) / 1048576))
