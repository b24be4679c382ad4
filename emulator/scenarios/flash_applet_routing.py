"""/bin/busybox hands flashcp and flash_eraseall to the update tool (applet name first) and every other applet to Debian's BusyBox."""

# A recording stand-in takes the tool's place for this scenario only.
GUESTS = ("x86", "arm-full")
SCRIPT = r'''
mount --bind "$EMU_BUILD/emu-standin" /usr/bin/update
emu_run /bin/sh -c '
/bin/busybox flash_eraseall /dev/mtd4; echo "eraseall=$?"
/bin/busybox flashcp -g 0 -l 10 -o 0 /tmp/image /dev/mtd0; echo "flashcp=$?"
flash_eraseall /dev/mtd3; echo "path=$?"
/bin/busybox echo routed; echo "echo=$?"
cat /proc/cmdline > /tmp/cmdline; echo "cat=$?"
/bin/busybox --list | grep -c "^flash" ; echo "list=$?"
'
umount /usr/bin/update
'''


def check(r):
    r.expect_status(0)
    r.expect_console_lines(["eraseall=0", "flashcp=0", "path=0", "routed", "echo=0", "cat=0", "0", "list=1"])
    r.expect_equal("tool calls", [c.argv for c in r.calls_of("update")], [
        ["update", "flash_eraseall", "/dev/mtd4"],
        ["update", "flashcp", "-g", "0", "-l", "10", "-o", "0", "/tmp/image", "/dev/mtd0"],
        ["update", "flash_eraseall", "/dev/mtd3"],
    ])
    r.expect(b"rootfstype=yaffs2" in (r.file("/tmp/cmdline") or b""), "cat through BusyBox read /proc/cmdline")
