"""The stand-in ubiupdatevol updates a real UBI volume (on the chip's spare partition) from a file range."""
import random

GUESTS = ("x86", "arm-full")
PKG = random.Random(5).randbytes(400 * 1024)
INPUTS = {"pkg.bin": PKG}
SCRIPT = r'''
emu-ubi attach 8 && emu-ubi mkvol tvconfig 1048576 || echo "UBI set-up failed" >&2
emu_run /usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 100 -s 300000 "$EMU_CASE/pkg.bin"
cat /dev/ubi0_0 > "$EMU_RESULT/ubi0_0.bin"
'''


def check(r):
    r.expect_status(0)
    vol = open(r.dir + "/ubi0_0.bin", "rb").read()
    # The volume is made in whole logical blocks of 129024 bytes.
    r.expect_equal("volume size", len(vol), 9 * 129024)
    r.expect(vol[:300000] == PKG[100:300100], "volume holds the file range --skip 100 -s 300000")
    r.expect(vol[300000:] == b"\xff" * (len(vol) - 300000), "volume is empty after the range")
    r.expect_equal("ubiupdatevol calls", [c.argv[1:] for c in r.calls_of("ubiupdatevol")],
                   [["/dev/ubi0_0", "--skip", "100", "-s", "300000", r.guest_case + "/pkg.bin"]])
