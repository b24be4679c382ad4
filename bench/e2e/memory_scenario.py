"""Peak resident memory of the tool (VmHWM of its process, sampled until it
ends) for whole updates of 8, 32 and 96 MiB packages and for -check of a
package with the largest program image the board takes (97 MiB), on the
emulated recorder; also the wall time of each run. Run by bench/e2e/memory.sh."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "emulator", "scenarios"))
from install_lib.install_common import FILES, PRELUDE, TEXTS  # noqa: E402

SIZES = [8, 32, 96]
TIMEOUT = 3000
# Also in a build that requires signed packages (build/signed, the test-only
# keys): each package is then signed with the test-only EC key first.
GUESTS = ("x86", "x86-signed")
# The sub-images are made on the host share, so that only the package takes
# the guest's RAM.
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
KEYS=$EMU_SRC/../tests/sign/keys
signed=no
update -v | grep -q '^Package signatures: required' && signed=yes
echo "signatures required: $signed" >> "$EMU_RESULT/memory.txt"
sign() {
  [ $signed = no ] || "$MKPKG" sign --key "$KEYS/test-only-ec.key.pem" "$1" >> "$EMU_RESULT/mkpkg.log" 2>&1 ||
    echo "mkpkg sign failed for $1" >&2
}
# Samples VmHWM of the process (the same process id across its re-exec into
# /tmp/memupdate) every 50 ms until it ends: "peak KiB wall seconds".
measure() {
  name=$1; shift
  start=$(emu-now)
  "$@" > "$EMU_RESULT/$name.console" 2>&1 &
  pid=$!
  peak=0
  while [ -d /proc/$pid ] && ! grep -q '^State:.*Z' /proc/$pid/status 2>/dev/null; do
    # Only the tool itself counts: skip the moment before the exec.
    case $(readlink /proc/$pid/exe 2>/dev/null) in
      */memupdate*|*/update*)
        v=$(awk '/^VmHWM:/ { print $2 }' /proc/$pid/status 2>/dev/null)
        [ -n "$v" ] && [ "$v" -gt "$peak" ] && peak=$v ;;
    esac
    sleep 0.05
  done
  wait $pid
  rc=$?
  end=$(emu-now)
  echo "$name status=$rc peak_kib=$peak wall_s=$(( (end - start) / 1000000 ))e-3" >> "$EMU_RESULT/memory.txt"
}
for mib in ''' + " ".join(str(s) for s in SIZES) + r'''; do
  rm -rf /tmp/p "$EMU_CASE/img"; mkdir -p /tmp/p "$EMU_CASE/img"
  # program image of the size asked, less the small kernel and web images
  head -c 1048576 /dev/urandom > "$EMU_CASE"/img/kernel.img
  head -c 524288 /dev/urandom > "$EMU_CASE"/img/web.img
  head -c $(( (mib * 1048576) - 1572864 - 8192 )) /dev/urandom > "$EMU_CASE"/img/program.img
  pkg /tmp/p/Program.bin --kernel "$EMU_CASE"/img/kernel.img --program "$EMU_CASE"/img/program.img --activex "$EMU_CASE"/img/web.img
  rm -f "$EMU_CASE"/img/program.img
  sign /tmp/p/Program.bin
  ls -l /tmp/p/Program.bin >> "$EMU_RESULT/memory.txt"
  measure "all_${mib}MiB" update -local /tmp/p all -w
  rm -f /var/log/update.log
done
rm -rf /tmp/p "$EMU_CASE/img"; mkdir -p /tmp/p "$EMU_CASE/img"
# The largest program image the program partition (97.25 MiB) takes.
head -c 101711872 /dev/urandom > "$EMU_CASE"/img/program.img
pkg /tmp/p/Program.bin --program "$EMU_CASE"/img/program.img
rm -f "$EMU_CASE"/img/program.img
sign /tmp/p/Program.bin
ls -l /tmp/p/Program.bin >> "$EMU_RESULT/memory.txt"
measure check_97MiB update -local /tmp/p all -check
'''


def check(r):
    text = open(os.path.join(r.dir, "memory.txt")).read() if os.path.exists(os.path.join(r.dir, "memory.txt")) else ""
    runs = [line for line in text.splitlines() if " status=" in line]
    r.expect(len(runs) == len(SIZES) + 1 and all(" status=0 " in line for line in runs),
             "every run succeeded: %r" % text)


def report(r, out):
    path = os.path.join(r.dir, "memory.txt")
    out.write(open(path).read() if os.path.exists(path) else "no figures\n")
