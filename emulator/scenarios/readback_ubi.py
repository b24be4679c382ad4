"""UBI volume update of the TV configuration by an ubiupdatevol that exits 0 whatever it wrote: one that writes a byte wrong every time is caught by each read-back of the volume at the byte's offset, the writer fails after ten attempts and sets no sync_mmap; one that stops short on its first call only is caught once and the retry updates the volume, after which sync_mmap is set."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

GUESTS = ("x86", "arm-full")
IMAGE = random.Random(111).randbytes(300000)
INPUTS = {"TvConfig.bin": b"\x00" * 512 + IMAGE}
CMDLINE = "root=ubi0:rootfs rootfstype=ubifs"
AT = 200001
KEEP = 150000
TIMEOUT = 240
# As in the TV configuration scenario: profile 6 has it on /dev/mtd9, here a
# node of the ActiveX partition; UBI sits on the program partition.
SCRIPT = PRELUDE + r'''
cp "$TOOL" /tmp/busybox
mknod /dev/mtd9 c 90 12
"$FLASH_DRIVER" ubi-volume 5 1048576 || exit 1
emu_run /bin/sh -c '
emu_fault() { echo "$2" > "/run/emu/fault/$1"; }
emu_fault ubiupdatevol "flip-byte @AT@"
"$0" -b 6 write /dev/mtd9 "$1" 0xa00000 2 512 @LEN@ 0
emu_fault ubiupdatevol "once short @KEEP@"
"$0" -b 6 write /dev/mtd9 "$1" 0xa00000 2 512 @LEN@ 0
' "$FLASH_DRIVER" "$EMU_CASE/TvConfig.bin"
dd if=/dev/ubi0_0 of=/tmp/volume bs=@LEN@ count=1 2>/dev/null
emu_save /tmp/volume
"$FLASH_DRIVER" ubi-detach
'''.replace("@LEN@", str(len(IMAGE))).replace("@AT@", str(AT)).replace("@KEEP@", str(KEEP))


def check(r):
    r.expect_status(0)
    r.expect_equal("writer results", [l for l in r.console.splitlines() if l.startswith("result=")],
                   ["result=-1", "result=0"])
    short = rb.mismatch(IMAGE, 0, rb.short_write(IMAGE, KEEP))
    r.expect_equal("read-backs that differ", rb.differs(r),
                   [("/dev/ubi0_0", 1, AT)] * rb.ATTEMPTS + [("/dev/ubi0_0",) + short])
    # The whole volume: nine logical blocks of 129024 bytes.
    r.expect_equal("read-backs as written", rb.equals(r), [("/dev/ubi0_0", 9 * 129024)])
    r.expect_equal("ubiupdatevol calls", len(r.calls_of("ubiupdatevol")), rb.ATTEMPTS + 2)
    r.expect_equal("nvram variables", r.nvram, {"sync_mmap": "1"})
    r.expect(r.file("/tmp/volume") == IMAGE, "the volume holds the image")
