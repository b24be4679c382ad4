"""eMMC board: a whole update of "all" goes through mmcwrite, the kernel raw and the program and web control as ext4 images, each into the partition its flash offset names; every partition of the card holds the package or its old contents byte for byte."""
from board_lib.board_common import EMMC_BOARD, EMMC_DEV, card_log, emmc_inputs, emmc_old, emmc_setup, expect_card
from install_lib.install_common import FILES, KERNEL, OLD_INNER, NEW_INNER, PRELUDE, TEXTS, record_lines

OLD = emmc_old(1101)
INPUTS = dict(emmc_inputs(OLD), **{"kernel.img": KERNEL})
TIMEOUT = 240
SCRIPT = PRELUDE + emmc_setup(OLD) + r'''
# The program and web control images are ext4 file systems, as the board's
# partitions hold them.
mkdir -p /tmp/fs/program /tmp/fs/web /tmp/usb /var/runtime/log
head -c 300000 "$IMG/kernel.img" > /tmp/fs/program/core
printf 'web control\n' > /tmp/fs/web/index.html
/usr/sbin/mke2fs -q -F -t ext4 -b 1024 -d /tmp/fs/program /run/emu/program.ext4 2048
/usr/sbin/mke2fs -q -F -t ext4 -b 1024 -d /tmp/fs/web /run/emu/web.ext4 1024
pkg /tmp/usb/Program.bin --board ''' + str(EMMC_BOARD) + r''' --kernel "$IMG/kernel.img" \
  --program /run/emu/program.ext4 --activex /run/emu/web.ext4
rm -rf /tmp/fs
emu_run update -local /tmp/usb all
emu_card_dump
cp /run/emu/program.ext4 /run/emu/web.ext4 "$EMU_RESULT/"
'''


def read(r, name):
    with open("%s/%s" % (r.dir, name), "rb") as f:
        return f.read()


def check(r):
    program, web = read(r, "program.ext4"), read(r, "web.ext4")
    r.expect_status(0)
    r.expect_console_lines(["update uImage......", "update program......", "update web oem activex & logo......",
                            "Write flash over."])
    r.expect_log_messages(["Begin write flash, mtd:/dev/mmcblk0p7", "Write flash over.",
                           "Begin write flash, mtd:/dev/mmcblk0p8", "Write flash over.",
                           "Begin write flash, mtd:/dev/mmcblk0p9", "Write flash over."])
    calls = r.calls_of("mmcwrite")
    r.expect_equal("mmcwrite statuses", [c.status for c in calls], [0, 0, 0])
    r.expect_equal("mmcwrite modes", [c.argv[2] == "ext4" for c in calls], [False, True, True])
    r.expect_equal("writes made (mode, partition, bytes)", card_log(r), [
        "raw %s %d" % (EMMC_DEV["kernel"], len(KERNEL)),
        "ext4 %s %d" % (EMMC_DEV["program"], len(program)),
        "ext4 %s %d" % (EMMC_DEV["activex"], len(web))])
    want = dict(OLD)
    for dev, image in ((EMMC_DEV["kernel"], KERNEL), (EMMC_DEV["program"], program), (EMMC_DEV["activex"], web)):
        want[dev] = image + OLD[dev][len(image):]
    expect_card(r, want)
    r.expect_equal("update record lines 1-2", (record_lines(r) or [])[:2],
                   ["Previous Verion: " + OLD_INNER, "Upgraded Verion: " + NEW_INNER])
    r.expect("/tmp/Program.bin" not in r.listing, "the package in RAM is removed")
    # The card or chip set-up and the writes come before the reboot decision (16 and 19 s measured
    # on a loaded machine).
    r.expect_reboot((6, 2, 1), work=90)
