"""NOR flash type: the writer copies the image with the tool's own flashcp into the whole chip at the image's flash offset (inside the NOR board's kernel partition, 0xb0000 to 0x200000); a single raw image goes to its own partition's device at offset 0."""
import os
import random
import re
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, guest_case, log_records  # noqa: E402

BLOCK = 128 * 1024
IMAGE = random.Random(131).randbytes(BLOCK + 6000)
RAW = random.Random(132).randbytes(3 * 8192)  # whole NAND pages
OLD = random.Random(133).randbytes(4 << 20)
FLASH = {"mtd0": OLD}
INPUTS = {"Program.bin": b"\x11" * 256 + IMAGE, "raw.bin": RAW}
SCRIPT = PRELUDE + r'''
cp "$TOOL" /tmp/busybox
# /bin/busybox hands flashcp to /usr/bin/update: the driver stands there
# while the tool has no flash applets of its own.
[ "$TOOL" = /usr/bin/update ] || mount --bind "$FLASH_DRIVER" /usr/bin/update
emu_run /bin/sh -c '
"$0" -b 4 write /dev/mtd4 "$1/Program.bin" 0x800000 1 256 @LEN@ 0xc0000
"$0" write-single /dev/mtd4 "$1/raw.bin" 0x800000 1 0 @RAW@ 0xd40000
' "$FLASH_DRIVER" "$EMU_CASE"
[ "$TOOL" = /usr/bin/update ] || umount /usr/bin/update
emu_dump mtd0 mtd4
'''.replace("@LEN@", str(len(IMAGE))).replace("@RAW@", str(len(RAW)))


def check(r):
    case = guest_case(r)
    copy = "/tmp/busybox flashcp -g 256 -l %d -o 786432 %s/Program.bin /dev/mtd0" % (len(IMAGE), case)
    single = "/bin/busybox flashcp -g 0 -l %d -o 0 %s/raw.bin /dev/mtd4" % (len(RAW), case)
    r.expect_status(0)
    r.expect_console_lines(["Begin write flash, mtd:/dev/mtd4", copy, "Write flash over.", "result=0",
                            "Begin write flash, mtd:/dev/mtd4", single, "Write flash over.", "result=0"])
    # Each copy is read back where it went: the package's image in the chip, the raw one in its partition.
    records = [re.sub(r" in \d+\.\d{3} s\n$", " in T s\n", m) for m in log_records(r)]
    r.expect_equal("update log", records, [
        "Begin write flash, mtd:/dev/mtd4\n", copy + "\n",
        "read back /dev/mtd0: %d bytes as written in T s\n" % len(IMAGE), "Write flash over.\n",
        "Begin write flash, mtd:/dev/mtd4\n", single + "\n",
        "read back /dev/mtd4: %d bytes as written in T s\n" % len(RAW), "Write flash over.\n"])
    f = r.flash("mtd0")
    if r.expect(f is not None, "mtd0 was not read back"):
        want = bytearray(OLD)
        want[0xc0000:0x100000] = b"\xff" * 0x40000
        want[0xc0000:0xc0000 + len(IMAGE)] = IMAGE
        r.expect(f.data == bytes(want), "mtd0: the image at 0xc0000, the rest of its two blocks erased, all else kept")
    r.expect_flash("mtd4", RAW)
