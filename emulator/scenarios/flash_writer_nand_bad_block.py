"""The flash writer erases the kernel partition with the tool's own flash_eraseall and writes the image with nandwrite across a bad block; the image file, whose name holds a blank, reaches nandwrite as one argument."""
import os
import random
import re
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, call_note, log_records, guest_case, write_modes  # noqa: E402

BLOCK = 128 * 1024
IMAGE = random.Random(81).randbytes(3 * BLOCK + 5000)
PACKAGE = b"\x5a" * 4096 + IMAGE + b"\xa5" * 333
NAND = {"badblocks": [("mtd4", 1)]}
FLASH = {"mtd4": random.Random(82).randbytes(8 * BLOCK)}
INPUTS = {"new image.bin": PACKAGE}
SCRIPT = PRELUDE + r'''
cp "$TOOL" /tmp/busybox
emu_run "$FLASH_DRIVER" write /dev/mtd4 "$EMU_CASE/new image.bin" 0x800000 2 4096 @LEN@ 0
'''.replace("@LEN@", str(len(IMAGE)))
DUMP = ["mtd4"]


def check(r):
    image = guest_case(r) + "/new image.bin"
    write = "/usr/sbin/nandwrite -p /dev/mtd4 -g 4096 -l %d -m %s" % (len(IMAGE), image)
    r.expect_status(0)
    r.expect_console_lines(["Begin write flash, mtd:/dev/mtd4", "/tmp/busybox flash_eraseall /dev/mtd4",
                            "Skipping bad block at 0x00020000", write, "Write flash over.", "result=0"])
    r.expect("Erasing 128 Kibyte @ 800000 - 100% complete.\n" in r.console, "the erase ran to the end")
    # The command records end their lines too, though the commands have no line end of their own.
    # The read-back reads the 63 good blocks of the partition, the bad one stepped over.
    records = [re.sub(r" in \d+\.\d{3} s\n$", " in T s\n", m) for m in log_records(r)]
    r.expect_equal("update log", records, ["Begin write flash, mtd:/dev/mtd4\n",
                                           "/tmp/busybox flash_eraseall /dev/mtd4\n", write + "\n",
                                           "read back /dev/mtd4: %d bytes as written in T s\n" % (63 * BLOCK),
                                           "Write flash over.\n"])
    r.expect_equal("nandwrite calls", [c.argv[1:] for c in r.calls_of("nandwrite")],
                   [["-p", "/dev/mtd4", "-g", "4096", "-l", str(len(IMAGE)), "-m", image]])
    # Two skips of the one bad block: the tool's own erase reports its skip
    # (between the erase and the write command above, in its own words) and
    # the device's nandwrite makes its own while it writes.
    r.expect_equal("nandwrite modes", write_modes(r), [("nandwrite", "pad", "/dev/mtd4")])
    r.expect_equal("blocks nandwrite skipped", [call_note(r, c, "skipped") for c in r.calls_of("nandwrite")],
                   [str(BLOCK)])
    r.expect_flash("mtd4", IMAGE, bad_blocks=[1])
