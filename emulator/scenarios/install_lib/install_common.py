"""What the installation scenarios share: the recorder's identity, small
sub-images, the guest prelude that builds packages with mkpkg, and a runner
that keeps the console and status of each of several runs."""
import contextlib
import os
import random
import re

BOARD = "NVR-3216-HB"
OLD_INNER = "NVR3216HB-I0723"
NEW_INNER = "NVR3216HB-I0730"
OLD_VERSION = "PUB:B0720P23\nNEW:B0720P23\nINN:%s\nBUILD:2019-08-20 14:31:07\n" % OLD_INNER
TEXTS = {"board_type": BOARD + "\n", "uboot_rev": "V158-20190820\n",
         "env": "MAC_ADDRESS=00:11:22:33:44:55\n"}
FILES = {"/program/.version": OLD_VERSION}

_rnd = random.Random(7007)
KERNEL = _rnd.randbytes(300 * 1024 + 17)
PROGRAM = _rnd.randbytes(400 * 1024 + 5)
WEB = _rnd.randbytes(200 * 1024 + 3)
CONFIG = _rnd.randbytes(130 * 1024 + 1)
UBOOT = _rnd.randbytes(100 * 1024 + 9)
# A second set, so that a later run's writes differ from an earlier one's.
IMAGES2 = {"kernel2.img": KERNEL[::-1], "program2.img": PROGRAM[::-1], "web2.img": WEB[::-1],
           "config2.img": CONFIG[::-1]}
IMAGES = {"kernel.img": KERNEL, "program.img": PROGRAM, "web.img": WEB, "config.img": CONFIG,
          "uboot.img": UBOOT}
# Partition of each kind on this board.
PART = {"kernel": "mtd4", "program": "mtd5", "activex": "mtd6", "config": "mtd3", "uboot": "mtd1"}

# Guest prelude: "pkg OUT [mkpkg options]" builds a package from the
# scenario's images with the recorder's board in its list and a newer
# version (the guest's own tool or a script stands in for the package's
# tool, whatever its machine); "runs NAME CMD..." runs a command like
# emu_run but keeps its console and status as runs/NAME.console and
# runs/NAME.status as well.
PRELUDE = r'''
MKPKG=${EMU_BUILD%/emulator}/tools/mkpkg/mkpkg
IMG=$EMU_CASE
pkg() {
  out=$1; shift
  mkdir -p "$(dirname "$out")"
  "$MKPKG" create -o "$out" --inner "${PKG_INNER:-NVR3216HB-I0730}" --pub "${PKG_PUB:-B0720P30}" \
    --compat "${PKG_COMPAT:-NVR-3216-HB}" --allow-foreign-tool "$@" \
    >> "$EMU_RESULT/mkpkg.log" 2>&1 || echo "mkpkg failed for $out" >&2
}
wait_port() {
  emu-wait-port "$1" || echo "nothing listens on port $1" >&2
}
# Serves directory $1 over HTTP on port 8080, its requests logged to http.log; its pid in $server.
start_httpd() {
  emu-httpd --root "$1" --port 8080 --log "$EMU_RESULT/http.log" > "$EMU_RESULT/http.out" 2> "$EMU_RESULT/http.err" &
  server=$!
  wait_port 8080
}
# Every partition the checks compare (ALL_PARTS).
ALL_PARTS="mtd0 mtd1 mtd2 mtd3 mtd4 mtd5 mtd6 mtd7"
# Keeps the partitions as they are now under flash-NAME/ (read by expect_flash_at and
# expect_partitions).
dump_as() {
  name=$1; shift
  emu_dump "$@"
  mv "$EMU_RESULT/flash" "$EMU_RESULT/flash-$name"
  mkdir -p "$EMU_RESULT/flash"
}
runs() {
  name=$1; shift
  mkdir -p "$EMU_RESULT/runs"
  "$@" > "$EMU_RESULT/runs/$name.console" 2>&1
  echo $? > "$EMU_RESULT/runs/$name.status"
}
'''


def inputs():
    return dict(IMAGES, **IMAGES2)


def run_console(r, name):
    try:
        with open(os.path.join(r.dir, "runs", name + ".console"), "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return None


def run_status(r, name):
    try:
        with open(os.path.join(r.dir, "runs", name + ".status")) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def expect_run(r, name, status, lines=(), absent=()):
    """A kept run ended with this status and printed these whole lines in order."""
    text = run_console(r, name)
    if not r.expect(text is not None, "run %s left no console" % name):
        return
    r.expect_equal("run %s exit status" % name, run_status(r, name), status)
    have = text.replace("\r", "\n").splitlines()
    pos = 0
    for line in lines:
        try:
            pos = have.index(line, pos) + 1
        except ValueError:
            r.expect(False, "run %s: line %r missing (in order) from %r" % (name, line, text))
            return
    for line in absent:
        r.expect(line not in have, "run %s: line %r should not appear in %r" % (name, line, text))
    r.checks += 1


def record_lines(r):
    data = r.file("/var/runtime/log/update_record.log")
    return None if data is None else data.decode("latin-1").splitlines()


def expect_all_written(r, before, with_reboot=True, work=60, delays=(6, 2, 1), tolerance=0.6):
    """Kernel, program and web control byte for byte, the configuration and every other partition
    as before, the record, the files left (the reboot's delays and tolerance: those of a run with a
    time scale)."""
    expect_partitions(r, before, {"mtd4": KERNEL, "mtd5": PROGRAM, "mtd6": WEB})
    r.expect_equal("update record lines 1-2", (record_lines(r) or [])[:2],
                   ["Previous Verion: " + OLD_INNER, "Upgraded Verion: " + NEW_INNER])
    r.expect_equal("update record line count", len(record_lines(r) or []), 3)
    r.expect("/tmp/Program.bin" not in r.listing, "the package in RAM is removed")
    r.expect("/tmp/psResult" not in r.listing, "the instance count's file is removed")
    if with_reboot:
        r.expect_reboot(delays, tolerance, work=work)
    else:
        r.expect_no_reboot()


# Bytes the read-back of a whole "all" pass reads: the kernel, program and web
# control partitions (64, 778 and 63 blocks of 128 KiB) from end to end.
READBACK_ALL = (64 + 778 + 63) * 128 * 1024

PKG_ALL = '--kernel "$IMG/kernel.img" --program "$IMG/program.img" --activex "$IMG/web.img"'


def whole_update_check(r, before, work=60, **reboot):
    """What every whole update of "all" leaves: result, messages, flash, record, reboot (work: the
    seconds the run may take before it decides to reboot, about 14 s on 2 cores; reboot: the
    delays and tolerance of expect_all_written)."""
    r.expect_status(0)
    r.expect_console_lines(["update uImage......", "update program......",
                            "update web oem activex & logo......", "Write flash over."])
    # The watch ends at progress 100, so the worker's last "done!" may come before or after the
    # main thread's reboot text.
    ending = r.console[r.console.rindex("Write flash over.\n"):] if "Write flash over.\n" in r.console else ""
    # The pass ends with its read-back: every block of the three partitions it erased and wrote.
    pass_end = "update All.bin: read back %d bytes in " % READBACK_ALL
    ending = re.sub(r"\n" + re.escape(pass_end) + r"\d+\.\d{3} s\n", "\n", ending, count=1)
    r.expect(ending in ("Write flash over.\ndone!\nUpdate success. System reboot now...",
                        "Write flash over.\nUpdate success. System reboot now...done!\n"),
             "the ending, the pass's read-back line (%s...) taken out: %r" % (pass_end, ending))
    r.expect_log_messages(["UPDATE_LoadUpdate", "cp lib and tools.", "Begin write flash, mtd:/dev/mtd4",
                           "Begin write flash, mtd:/dev/mtd5", "Begin write flash, mtd:/dev/mtd6"])
    r.expect(set(r.log_messages()[-2:]) == {"done!", "Update success. System reboot now..."},
             "the log ends with done! and the reboot text: %r" % r.log_messages()[-2:])
    expect_all_written(r, before, work=work, **reboot)


@contextlib.contextmanager
def _kept(r, name):
    """Within it, r.flash reads the partitions kept by dump_as NAME (None: the final ones)."""
    if name is None:
        yield True
        return
    if not r.expect(os.path.isdir(os.path.join(r.dir, "flash-" + name)), "no partitions kept as %s" % name):
        yield False
        return
    final, r.flash_dir = r.flash_dir, "flash-" + name
    try:
        yield True
    finally:
        r.flash_dir = final


def expect_flash_at(r, name, part, image):
    """expect_flash on the partitions kept by dump_as NAME."""
    with _kept(r, name) as ok:
        if ok:
            r.expect_flash(part, image)


# Every partition a run could touch on this board: the whole-chip device and the NAND partitions
# up to the backup environment (mtd2 and mtd7 are the boot environment's two copies).
ALL_PARTS = ["mtd%d" % n for n in range(8)]


def expect_partitions(r, before, written, bad=None, at=None, elsewhere=()):
    """Every partition from mtd0 to mtd7 byte for byte: those in written hold that (b"" for one
    left erased), every other one what before says it held. A NAND partition missing from before
    was erased when the chip was loaded; mtd0 keeps its contents from scenario to scenario, so
    before must name it. bad: the bad blocks by partition; at: the partitions kept by dump_as AT
    instead of the final ones; elsewhere: partitions the caller checks in its own way."""
    with _kept(r, at) as ok:
        if not ok:
            return
        for part in ALL_PARTS:
            if part in elsewhere:
                continue
            want = written[part] if part in written else before.get(part, b"")
            r.expect_flash(part, want, (bad or {}).get(part, ()))


def log_count(r, text):
    return (r.log or "").count(text)


# A recorder whose old boot loader (revision 57) needs the environment re-sealed for a newer
# package: the installed software of that generation and the package's versions (shell words).
RESEAL_FILES = {"/program/.version": "PUB:B0720P23\nNEW:B0720P23\nINN:QRTXK410M007D05\n"}
RESEAL_TEXTS = {"board_type": BOARD + "\n", "uboot_rev": "U157\n", "env": "MAC_ADDRESS=00:11:22:33:44:55\n"}
RESEAL_PKG = "export PKG_INNER=QRTXK410M007D05 PKG_PUB=B0723P20\n"


def preloaded(seed):
    """Random contents for mtd0 to mtd7 (a few blocks of each, more than any image written there,
    the whole of the boot loader and both environment copies), so that a run that leaves a
    partition alone, skips an erase, writes at a wrong offset or into the wrong partition shows
    byte for byte."""
    rnd = random.Random(seed)
    blocks = {"mtd1": 6, "mtd2": 4, "mtd3": 2, "mtd4": 8, "mtd5": 8, "mtd6": 4, "mtd7": 4, "mtd0": 2}
    return {part: rnd.randbytes(n * 128 * 1024) for part, n in blocks.items()}
