"""A tool that requires signed packages, on the recorder: the signed package on the stick is replaced by an unsigned one of the same layout (other images, CRC made to match) while the run waits right after its signature verdict (the test builds' pause). A -check then reads only what it verified and leaves every partition from mtd0 to mtd7 byte for byte as it was; a whole update writes exactly the verified package's kernel, program and web control, never the swapped ones, and its verified package, held open by the paused run, can be neither written, truncated, grown nor mapped writable through /proc/PID/fd/N by root; and in the single-image mode (-debug) a signed raw kernel swapped the same way is the kernel written."""
import os

from install_lib.install_common import (ALL_PARTS, FILES, KERNEL, PKG_ALL, PRELUDE, PROGRAM, TEXTS, WEB,  # noqa: F401
                                        expect_partitions, expect_run, inputs, preloaded, run_console)

GUESTS = ("x86-signed", "arm-signed")
# The pause after the verdict is a test-build hook, as the time scale is.
NEEDS_TIME_SCALE = True
INPUTS = inputs()
FLASH = preloaded(2323)
TIMEOUT = 600
SCRIPT = PRELUDE + r'''
KEYS=$EMU_SRC/../tests/sign/keys
mkdir -p /var/runtime/log
pkg /tmp/pkggood/Program.bin ''' + PKG_ALL + r'''
"$MKPKG" sign --key "$KEYS/test-only-ec.key.pem" /tmp/pkggood/Program.bin >> "$EMU_RESULT/mkpkg.log" 2>&1
PKG_INNER=SWAPPED pkg /tmp/pkgevil/Program.bin --kernel "$IMG/kernel2.img" --program "$IMG/program2.img" \
  --activex "$IMG/web2.img"
mkdir -p /tmp/rawgood /tmp/rawevil
cp "$IMG/kernel2.img" /tmp/rawgood/uImage
"$MKPKG" sign --raw-image --key "$KEYS/test-only-ec.key.pem" /tmp/rawgood/uImage >> "$EMU_RESULT/mkpkg.log" 2>&1
cp "$IMG/kernel.img" /tmp/rawevil/uImage
# swapped NAME FILE FROM CMD...: runs CMD on a fresh copy of the signed FILE (and its signature)
# from /tmp/FROMgood in /tmp/stick and, once the run has its verdict, puts /tmp/FROMevil/FILE
# in its place before letting it go on; with TAMPER=1 it first tries to change the run's verified
# package through /proc/PID/fd/N (install_lib/tamper_verified.py).
swapped() {
  name=$1 file=$2 from=$3; shift 3
  rm -rf /tmp/hook /tmp/stick && mkdir -p /tmp/hook /tmp/stick
  cp "/tmp/${from}good/$file" "/tmp/${from}good/$file.sig" /tmp/stick/
  (
    n=0
    while [ ! -e /tmp/hook/verified.reached ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n + 1)); done
    if [ "${TAMPER:-}" = 1 ] && [ -x /usr/bin/python3 ]; then
      /usr/bin/python3 "$EMU_SRC/scenarios/install_lib/tamper_verified.py" "/tmp/${from}good/$file" \
        "$EMU_RESULT/runs/$name.tamper"
    fi
    cp "/tmp/${from}evil/$file" "/tmp/stick/$file"
    echo swapped > "$EMU_RESULT/runs/$name.swapped"
    touch /tmp/hook/verified.go
  ) &
  UPDATE_TEST_PAUSE=verified:/tmp/hook runs "$name" "$@"
  wait
}
mkdir -p "$EMU_RESULT/runs"
swapped check Program.bin pkg update -local /tmp/stick all -check
dump_as checked $ALL_PARTS
TAMPER=1 swapped install Program.bin pkg update -local /tmp/stick all
dump_as installed $ALL_PARTS
swapped single uImage raw update -local /tmp/stick uImage -debug -w
'''
DUMP = ALL_PARTS


def check(r):
    for name in ("check", "install", "single"):
        r.expect(os.path.exists(os.path.join(r.dir, "runs", name + ".swapped")), "run %s: no swap" % name)
        text = run_console(r, name) or ""
        r.expect("SWAPPED" not in text, "run %s read the swapped package: %r" % (name, text[-600:]))
    expect_run(r, "check", 0, ["package signature valid"])
    expect_partitions(r, FLASH, {}, at="checked")
    expect_run(r, "install", 0, ["package signature valid", "update uImage......", "Write flash over."])
    # The verified package held open by the paused run: each change through /proc/PID/fd/N refused
    # (tried with Python, which the ARM guest has not).
    if not r.guest.startswith("arm"):
        tamper = open(os.path.join(r.dir, "runs", "install.tamper")).read().splitlines() \
            if os.path.exists(os.path.join(r.dir, "runs", "install.tamper")) else []
        attempts = [line.split()[1:3] for line in tamper]
        r.expect(attempts and attempts == [[what, "refused"] for what in ("write", "truncate", "grow", "map")] *
                 (len(attempts) // 4), "the verified package changed after the verdict: %r" % tamper)
    expect_partitions(r, FLASH, {"mtd4": KERNEL, "mtd5": PROGRAM, "mtd6": WEB}, at="installed")
    expect_run(r, "single", 0, ["package signature valid"], absent=["update uImage failed."])
    expect_partitions(r, FLASH, {"mtd4": KERNEL[::-1], "mtd5": PROGRAM, "mtd6": WEB})
