"""What the flash-fault and power-cut scenarios share: the recorder's
installed software, the package's sub-images, the guest text that builds the
package with mkpkg and runs a whole update from it, and the checks of every
partition afterwards."""
import os
import random
import struct
import sys
import zlib

# The scenarios' directory, for the partition checks every installing scenario shares.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from install_lib.install_common import ALL_PARTS, preloaded  # noqa: E402
from install_lib.install_common import expect_partitions as expect_all_partitions  # noqa: E402
from scenario import reboot_problems  # noqa: E402

BLOCK = 128 * 1024
OLD_VERSION = "PUB:B0720P23\nNEW:B0720P23\nINN:QRTXK410M007D05\nBUILD:2019-08-20 14:31:07\n"
BOARD = "NVR-3216-HB"
TEXTS = {"board_type": BOARD + "\n", "uboot_rev": "V158-20190820\n", "env": "MAC_ADDRESS=00:11:22:33:44:55\n"}
FILES = {"/program/.version": OLD_VERSION}
# An old-generation package (PubVersion positions 3-4 below "22"): a request
# that names the boot loader re-seals both environment copies over 512 KiB.
PUB = "B0720P30"
INNER = "QRTXK410M007D05"


def image(seed, size):
    return random.Random(seed).randbytes(size)


# Sub-images by mkpkg option, with the partition each lands in. Sizes cross
# block boundaries and end inside a page.
IMAGES = {
    "kernel": ("mtd4", image(401, 5 * BLOCK + 777)),
    "program": ("mtd5", image(402, 7 * BLOCK + 1234)),
    "activex": ("mtd6", image(403, 3 * BLOCK + 99)),
    "uboot": ("mtd1", image(404, 2 * BLOCK + 4321)),
}
# What the partitions hold before the update: a partition that must stay as
# it was is told apart from one that was erased or rewritten.
OLD = {part: image(500 + i, 6 * BLOCK) for i, part in enumerate(("mtd1", "mtd4", "mtd5", "mtd6"))}
# Boot environment copies: variables after the CRC, 512 KiB each.
ENV = {"mtd2": b"\0\0\0\0" + (b"bootcmd=nand read 0x100 kernel\0" * 20).ljust(0x80000 - 4, b"\0"),
       "mtd7": b"\0\0\0\0" + (b"bootcmd=nand read 0x200 kernel\0" * 20).ljust(0x80000 - 4, b"\0")}
WRITTEN_BY_ALL = ("kernel", "program", "activex")
# Every partition before the update: the old images and environment copies above, random old
# contents in the others (the whole-chip device and the configuration among them).
BEFORE = dict(preloaded(600), **OLD, **ENV)
ENV_SIZE = 0x80000


def sealed(part):
    """An environment copy after the re-seal: the CRC of its own variables, the variables as they were."""
    old = ENV[part]
    return struct.pack("<I", zlib.crc32(old[4:ENV_SIZE])) + old[4:]


# Both copies after a re-seal.
RESEALED = {part: sealed(part) for part in ENV}


def inputs(kinds):
    return {kind + ".img": IMAGES[kind][1] for kind in kinds}


# Guest text: builds $EMU_CASE/usb/Program.bin from the images with this
# build's package builder, carrying the tool under test as the package's own
# tool. The scenario directory is on the host share, so the package outlives
# anything that happens to the recorder (it stands for a USB stick).
def build_package(kinds):
    opts = " ".join('--%s "$EMU_CASE/%s.img"' % (k, k) for k in kinds)
    return r'''
MKPKG=${EMU_BUILD%%/emulator}/tools/mkpkg/mkpkg
PKG_DIR=$EMU_CASE/usb
mkdir -p "$PKG_DIR"
"$MKPKG" create -o "$PKG_DIR/Program.bin" --inner %s --pub %s --compat %s %s --tool /usr/bin/update --allow-foreign-tool \
  > "$EMU_RESULT/mkpkg.log" 2>&1 || echo "mkpkg failed" >&2
''' % (INNER, PUB, BOARD, opts)




def progress(r):
    data = r.file("/tmp/update_rate.log")
    return data.decode("latin-1").strip() if data is not None else None


def expect_partitions(r, written, also=None, bad=None, elsewhere=()):
    """Every partition: those of the written kinds hold their image, those in also what it gives,
    the others are as they were before the update (elsewhere: checked by the caller)."""
    want = {IMAGES[kind][0]: IMAGES[kind][1] for kind in written}
    want.update(also or {})
    expect_all_partitions(r, BEFORE, want, bad=bad, elsewhere=elsewhere)


def expect_not_image(r, part, img):
    """A partition whose write failed does not hold the whole new image."""
    f = r.flash(part)
    if r.expect(f is not None, "%s was not read back" % part):
        r.expect(f.data[:len(img)] != img, "%s holds the whole new image although its write failed" % part)


# Guest text: the update of everything and the boot loader from the package,
# the operator answering yes when the package's tool asks about the boot
# loader.
UPDATE_ALL_UBOOT = r'''emu_run sh -c 'printf "y\n" | update -local "$1" all uboot' sh "$PKG_DIR"'''


def expect_log_in_order(r, texts):
    """Each text appears in the update log, in this order (records that end
    without a line end run into the next one, so whole records cannot be cut out)."""
    log = r.log or ""
    pos = 0
    for text in texts:
        at = log.find(text, pos)
        if not r.expect(at >= 0, "update log: %r missing (in order) after offset %d" % (text, pos)):
            return False
        pos = at + len(text)
    return True


def expect_reboots(r, count, work=120):
    """count reboot sequences of three SIGTERMs to process 1 and one "r" to
    the reset file: a failing package tool reboots the recorder itself (on the
    device nothing runs after its reset; here its caller goes on and reboots
    too). The first comes at most work seconds into the run (about 32 s on 2
    cores), each later one right after the reset before it (about 0.4 s)."""
    ok = r.expect_equal("signals to process 1", [s[0] for s in r.signals], [fc_SIGTERM] * (3 * count))
    ok &= r.expect_equal("writes to /proc/rmc/test", [b for _, b in r.resets], [b"r"] * count)
    if not ok:
        return False
    for i in range(count):
        start = r.run_start_ns if i == 0 else r.resets[i - 1][0]
        problems = reboot_problems(r.signals[3 * i:3 * i + 3], r.resets[i:i + 1], start,
                                   work=work if i == 0 else 3, stretch=r.stretch, bounds=r.bounds)
        for problem in problems:
            ok &= r.expect(False, "reboot %d: %s" % (i, problem))
    return ok


fc_SIGTERM = 15


def define_update_all(names, nand):
    """Fills a scenario's names for "update -local DIR all" from the package
    of kernel, program and web control, with these nandsim faults; every
    partition is preloaded and read back."""
    names.update(TEXTS=TEXTS, FILES=FILES, INPUTS=inputs(WRITTEN_BY_ALL), NAND=nand, FLASH=BEFORE,
                 TIMEOUT=240, DUMP=ALL_PARTS,
                 SCRIPT=build_package(WRITTEN_BY_ALL) + '\nemu_run update -local "$PKG_DIR" all\n')
