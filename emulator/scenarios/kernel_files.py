"""The recorder's kernel files and devices: texts, /proc/cmdline words per boot, /proc/mtd, /dev/mtdblock3 and the nvram set-variable request."""

GUESTS = ("x86", "arm")
CMDLINE = "root=/dev/mtdblock5 rootfstype=jffs2 mem=256M"
ENV = "bootdelay=1\nMAC_ADDRESS=00:11:22:33:44:55\nDEVICE_SERIAL_NUMBER=NVR1234\n"
# A boot environment block preloaded into /dev/mtd2 (and read back unchanged).
ENV_BLOCK = b"\x12\x34\x56\x78" + b"bootdelay=1\0" + b"\0" * 100
FLASH = {"mtd2": ENV_BLOCK}
DUMP = ["mtd2"]
TEXTS = {"board_type": "HBX-C410-T24x64-A\n", "uboot_rev": "V157\n", "env": ENV}
SCRIPT = r'''
emu_run /bin/sh -c '
cat /proc/board_type /proc/uboot_rev
cat /proc/env | grep MAC_ADDRESS
cat /proc/cmdline
grep -c "^mtd" /proc/mtd
[ -b /dev/mtdblock3 ] && echo "mtdblock3 is a block device"
emu-nvram-set sync_mmap 1; echo "set=$?"
emu-nvram-set sync_mmap 2; echo "again=$?"
emu-nvram-set other "two words"; echo "other=$?"
echo 1 > /proc/emu/nvram_fail
emu-nvram-set refused x; echo "refused=$?"
echo r > /proc/rmc/test; echo "reset=$?"
'
'''


def check(r):
    r.expect_status(0)
    lines = r.console.splitlines()
    r.expect_equal("kernel texts", lines[:3], ["HBX-C410-T24x64-A", "V157", "MAC_ADDRESS=00:11:22:33:44:55"])
    r.expect(CMDLINE in lines[3] and "yaffs2" not in lines[3], "/proc/cmdline %r carries the scenario's words" % lines[3])
    r.expect_console_lines(["9", "mtdblock3 is a block device", "set=0", "again=0", "other=0",
                            "emu-nvram-set: Input/output error", "refused=1", "reset=0"])
    r.expect_equal("nvram variables", r.nvram, {"sync_mmap": "2", "other": "two words"})
    r.expect_flash("mtd2", ENV_BLOCK)
    r.expect_equal("reset writes", [b for _, b in r.resets], [b"r\n"])
