"""The device programs accept the tool's exact command forms and refuse every other, record each call and the writers' modes, keep the loaders' files and fail on demand."""
import os
import random
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import write_modes  # noqa: E402

PKG = random.Random(7).randbytes(64 * 1024)
BOOT = PKG[0x100:0x100 + 5000]
INPUTS = {"pkg.bin": PKG}
# The shell lines as the tool runs them through /bin/sh.
SCRIPT = r'''
mkdir -p /tmp/oem
printf 'DEVICE_SERIAL_NUMBER:123\n' > /tmp/oem/manuinfoTmp.txt
printf '<cfg/>\n' > /tmp/cfginfo.txt
printf 'logo' > /tmp/bootlogo_non.gz
emu_fail nandwrite 2
emu_run /bin/sh -c '
mt boardagent set smart stop; echo "mt=$?"
killall daemon core;pg_ctl stop -D /var/fs_disk/database -m fast; echo "pg_ctl=$?"
/tmp/reboot; echo "reboot=$?"
loadtools /tmp/oem/manuinfoTmp.txt ManuInfo; echo "manuinfo=$?"
loadtools /tmp/cfginfo.txt CfgInfo; echo "cfginfo=$?"
loadtools /tmp/missing.txt CfgInfo; echo "missing=$?"
flash_tool w /tmp/bootlogo_non.gz; echo "flash_tool=$?"
/var/cmdtmp/mmcwrite "$EMU_CASE/pkg.bin" ext4 0x100 0x2000 0x400000 0x8000000; echo "mmcwrite=$?"
/usr/sbin/nandwrite_mboot -g 256 -l 5000 -m "$EMU_CASE/pkg.bin"; echo "mboot=$?"
for i in 0 1 2; do /usr/sbin/nandwrite -o /dev/mtd5 -g 0 -l 65536 -m "$EMU_CASE/pkg.bin"; echo "nandwrite$i=$?"; done
/usr/sbin/nandwrite -p /dev/mtd6 -g 0 -l 65537 -m "$EMU_CASE/pkg.bin"; echo "short=$?"
P="$EMU_CASE/pkg.bin"
/usr/sbin/nandwrite -p /dev/mtd6 -o /dev/mtd6 -g 0 -l 100 -m "$P"; echo "both=$?"
/usr/sbin/nandwrite -g 0 -l 100 -m "$P"; echo "nomode=$?"
/usr/sbin/nandwrite -p /dev/mtd6 -g 0x0 -l 100 -m "$P"; echo "hex=$?"
/usr/sbin/nandwrite -p /dev/mtd6 -g 0 -l 0100 -m "$P"; echo "octal=$?"
/usr/sbin/nandwrite -p /dev/mtd6 -g 0 -l 100 -m "$P" -m "$P"; echo "twice=$?"
/usr/sbin/nandwrite -p /dev/mtd6 -g 0 -l 100 -m "$P" extra; echo "operand=$?"
/usr/sbin/nandwrite -p /dev/mtd6 -s 0 -g 0 -l 100 -m "$P"; echo "unknown=$?"
/usr/sbin/nandwrite_mboot -p /dev/mtd6 -g 0 -l 100 -m "$P"; echo "mbootdev=$?"
/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 0 -s 100 -t "$P"; echo "ubiunknown=$?"
/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 0 -s 100 "$P" "$P"; echo "ubioperands=$?"
/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip -1 -s 100 "$P"; echo "ubisign=$?"
'
'''
DUMP = ["mtd1", "mtd5", "mtd6"]
# Each refused form and the complaint it draws on standard error.
REFUSED = [
    ("both", "nandwrite: -p and -o exclude each other"),
    ("nomode", "nandwrite: usage: nandwrite -p|-o DEV -g OFFSET -l LENGTH -m FILE"),
    ("hex", "nandwrite: bad number for -g: 0x0"),
    ("octal", "nandwrite: bad number for -l: 0100"),
    ("twice", "nandwrite: option -m given twice"),
    ("operand", "nandwrite: unexpected operand extra"),
    ("unknown", "nandwrite: unknown option -s"),
    ("mbootdev", "nandwrite_mboot: unknown option -p"),
    ("ubiunknown", "ubiupdatevol: unknown option -t"),
    ("ubioperands", "ubiupdatevol: usage: ubiupdatevol VOLUME --skip OFFSET -s LENGTH FILE"),
    ("ubisign", "ubiupdatevol: bad number for --skip: -1"),
]


def check(r):
    r.expect_status(0)
    r.expect_console_lines(["mt=0", "pg_ctl=0", "reboot=0", "manuinfo=0", "cfginfo=0", "missing=1",
                            "flash_tool=0", "mmcwrite=0", "mboot=0",
                            "nandwrite0=1", "nandwrite1=1", "nandwrite2=0", "short=1"])
    r.expect_equal("calls", [(c.name, c.argv[1:], c.status) for c in r.calls[:8]], [
        ("mt", ["boardagent", "set", "smart", "stop"], 0),
        ("pg_ctl", ["stop", "-D", "/var/fs_disk/database", "-m", "fast"], 0),
        ("reboot", [], 0),
        ("loadtools", ["/tmp/oem/manuinfoTmp.txt", "ManuInfo"], 0),
        ("loadtools", ["/tmp/cfginfo.txt", "CfgInfo"], 0),
        ("loadtools", ["/tmp/missing.txt", "CfgInfo"], 1),
        ("flash_tool", ["w", "/tmp/bootlogo_non.gz"], 0),
        ("mmcwrite", [r.guest_case + "/pkg.bin", "ext4", "0x100", "0x2000", "0x400000", "0x8000000"], 0),
    ])
    loaders = r.calls_of("loadtools") + r.calls_of("flash_tool")
    r.expect_equal("files given to the loaders", [c.files for c in loaders], [
        {"/tmp/oem/manuinfoTmp.txt": b"DEVICE_SERIAL_NUMBER:123\n"},
        {"/tmp/cfginfo.txt": b"<cfg/>\n"},
        {"/tmp/missing.txt": None},
        {"/tmp/bootlogo_non.gz": b"logo"},
    ])
    mmc = open(r.dir + "/mmc.img", "rb").read()
    r.expect_equal("eMMC bytes at 0x400000", mmc[0x400000:], PKG[0x100:0x2100])
    r.expect_equal("nandwrite statuses", [c.status for c in r.calls_of("nandwrite")], [1, 1, 0, 1] + [1] * 7)
    r.expect_console_lines(["%s=1" % name for name, _ in REFUSED])
    for _, message in REFUSED:
        r.expect(message in r.console.splitlines(), "refusal %r missing from %r" % (message, r.console))
    # Only the calls in a form the programs take get as far as a mode; the
    # ones asked to fail have one too (the failure comes after the parse).
    r.expect_equal("writer modes", write_modes(r), [("nandwrite_mboot", "boot-loader", "/dev/mtd1")] +
                   [("nandwrite", "oob", "/dev/mtd5")] * 3 + [("nandwrite", "pad", "/dev/mtd6")])
    r.expect_flash("mtd1", BOOT)
    r.expect_flash("mtd5", PKG)
    r.expect_flash("mtd6", b"")
