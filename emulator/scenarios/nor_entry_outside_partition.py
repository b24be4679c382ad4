"""NOR board: a kernel entry whose flash range leaves its partition [0xb0000, 0x200000) is refused before anything is written (the run fails, and reboots, as a failed update does), the chip byte for byte as it was: one bit of the head flipped (FlashOffset 0xB0000 becomes 0x30000, the boot loader's place; the payload CRC still matches), an offset past the partition's end and a length crossing it. An entry inside the partition and one filling it exactly are written at their offsets."""
import random

from board_lib.board_common import NOR_BOARD, NOR_ERASE, nor_copy_lines, nor_setup, set_flash_offset
from install_lib.install_common import FILES, KERNEL, PRELUDE, TEXTS, expect_run, run_console

GUESTS = ("x86", "arm-full")
OLD = random.Random(4002).randbytes(8 << 20)
EXACT = random.Random(4003).randbytes(0x150000)
INPUTS = {"old.bin": OLD, "kernel.img": KERNEL, "exact.img": EXACT}
TIMEOUT = 240
# name, the entry's FlashOffset (None: the partition's own), image
REFUSED = [("flipped", 0x30000), ("past", 0x200000), ("crossing", 0x200000 - 0x1000)]
WRITTEN = [("inside", 0xc0000, "kernel.img", KERNEL), ("exact", 0xb0000, "exact.img", EXACT)]


def package(name, image, flash=None):
    where = "" if flash is None else " --flash kernel=0x%x" % flash
    return ('pkg /tmp/%s/Program.bin --board %d --kernel "$IMG/%s"%s\n' % (name, NOR_BOARD, image, where))


SCRIPT = PRELUDE + nor_setup() + r'''
emu_load mtd0 "$EMU_CASE/old.bin"
mkdir -p /var/runtime/log
''' + "".join(package(name, "kernel.img") + set_flash_offset("/tmp/%s/Program.bin" % name, 3, flash) +
              "runs %s update -local /tmp/%s uImage -w\n" % (name, name) for name, flash in REFUSED) + r'''
dump_as refused mtd0
''' + "".join(package(name, image, flash) + "runs %s update -local /tmp/%s uImage -w\n" % (name, name)
              for name, flash, image, _ in WRITTEN) + r'''
emu_dump mtd0
'''


def written(chip, offset, image):
    """The chip after flashcp: the image at the offset, the rest of its erase blocks erased."""
    want = bytearray(chip)
    start = offset - offset % NOR_ERASE
    end = -(-(offset + len(image)) // NOR_ERASE) * NOR_ERASE
    want[start:end] = b"\xff" * (end - start)
    want[offset:offset + len(image)] = image
    return bytes(want)


def expect_chip(r, name, want, at=None):
    f = r.flash("mtd0") if at is None else None
    if at is not None:
        r.flash_dir, final = "flash-" + at, r.flash_dir
        f = r.flash("mtd0")
        r.flash_dir = final
    if not r.expect(f is not None, "mtd0 was not read back (%s)" % name):
        return
    got = f.data[:len(want)]
    if got != want:
        first = next(i for i in range(len(want)) if got[i] != want[i])
        r.expect(False, "%s: mtd0 byte 0x%x is 0x%02x, expected 0x%02x" % (name, first, got[first], want[first]))
    else:
        r.expect(True, "")


def check(r):
    for name, flash in REFUSED:
        expect_run(r, name, 255, ["sub image uImage.bin: %d bytes at flash offset 0x%x lie outside partition "
                                  "/dev/mtd4 (0xb0000 to 0x200000)" % (len(KERNEL), flash),
                                  "check update valid failed."], absent=["update uImage......"])
        r.expect("flashcp" not in (run_console(r, name) or "flashcp"), "run %s ran flashcp" % name)
    expect_chip(r, "refused", OLD, at="refused")
    for name, _, _, _ in WRITTEN:
        expect_run(r, name, 0, ["update uImage......", "Write flash over."])
    r.expect_equal("flashcp commands", nor_copy_lines(r), [
        "/tmp/busybox flashcp -g 4096 -l %d -o %d /tmp/%s/Program.bin /dev/mtd0" % (len(image), flash, name)
        for name, flash, _, image in WRITTEN])
    chip = OLD
    for _, flash, _, image in WRITTEN:
        chip = written(chip, flash, image)
    expect_chip(r, "written", chip)
    # Each refused run fails as a failed update does: its reboot, the device untouched; the
    # written ones (-w) do not reboot.
    r.expect_equal("termination requests to process 1", len(r.signals), 3 * len(REFUSED))
    r.expect_equal("writes to /proc/rmc/test", len(r.resets), len(REFUSED))
