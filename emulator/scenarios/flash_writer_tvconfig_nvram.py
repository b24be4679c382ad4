"""On a system without yaffs2, jffs2, squashfs and ext4 the TV configuration is written as a UBI volume update and the boot-loader variable sync_mmap is set to 1; a refused nvram request leaves the result 0."""
import os
import random
import re
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import PRELUDE, log_records, guest_case, write_modes  # noqa: E402

IMAGE = random.Random(101).randbytes(100000)
INPUTS = {"TvConfig.bin": b"\x00" * 512 + IMAGE}
CMDLINE = "root=ubi0:rootfs rootfstype=ubifs"
# Profile 6 has the TV configuration on /dev/mtd9: here a node of the
# ActiveX partition; UBI sits on the program partition.
SCRIPT = PRELUDE + r'''
cp "$TOOL" /tmp/busybox
mknod /dev/mtd9 c 90 12
"$FLASH_DRIVER" ubi-volume 5 1048576 || exit 1
emu_run /bin/sh -c '
"$0" -b 6 write /dev/mtd9 "$1" 0xa00000 2 512 @LEN@ 0
echo 1 > /proc/emu/nvram_fail
"$0" -b 6 write /dev/mtd9 "$1" 0xa00000 2 512 @LEN@ 0
' "$FLASH_DRIVER" "$EMU_CASE/TvConfig.bin"
dd if=/dev/ubi0_0 of=/tmp/volume bs=@LEN@ count=1 2>/dev/null
emu_save /tmp/volume
"$FLASH_DRIVER" ubi-detach
'''.replace("@LEN@", str(len(IMAGE)))


def check(r):
    ubi = "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 512 -s %d %s/TvConfig.bin" % (len(IMAGE), guest_case(r))
    once = ["Begin write flash, mtd:/dev/mtd9", "/tmp/busybox flash_eraseall /dev/mtd9", "MTD_BOOTLOAD", ubi]
    r.expect_status(0)
    r.expect_console_lines(once + ["Write flash over.", "result=0"] + once +
                           ["Failed to set nvram value(1) of sync_mmap, errno(Input/output error)",
                            "Write flash over.", "result=0"])
    # The read-back reads the whole volume: nine logical blocks of 129024 bytes.
    records = [re.sub(r" in \d+\.\d{3} s\n$", " in T s\n", m) for m in log_records(r)]
    r.expect_equal("update log", records, ["Begin write flash, mtd:/dev/mtd9\n",
                                           "/tmp/busybox flash_eraseall /dev/mtd9\n", ubi + "\n",
                                           "read back /dev/ubi0_0: %d bytes as written in T s\n" % (9 * 129024),
                                           "Write flash over.\n"] * 2)
    r.expect_equal("nvram variables", r.nvram, {"sync_mmap": "1"})
    r.expect_equal("ubiupdatevol calls", [c.argv[1:] for c in r.calls_of("ubiupdatevol")],
                   [["/dev/ubi0_0", "--skip", "512", "-s", str(len(IMAGE)), guest_case(r) + "/TvConfig.bin"]] * 2)
    r.expect_equal("writer modes", write_modes(r), [("ubiupdatevol", "volume", "/dev/ubi0_0")] * 2)
    r.expect(r.file("/tmp/volume") == IMAGE, "the volume holds the image")
