"""-check on a good and on a bad package, a package for another board (-3), an older one (-2), the older one with -force: the right result and files, nothing installed, no reboot."""
from install_lib.install_common import (ALL_PARTS, FILES, PKG_ALL, PRELUDE, PROGRAM, TEXTS, expect_partitions,
                                        expect_run, inputs, preloaded)

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2107)
TIMEOUT = 300
SCRIPT = PRELUDE + r'''
pkg /tmp/good/Program.bin ''' + PKG_ALL + r'''
pkg /tmp/bad/Program.bin ''' + PKG_ALL + r''' --crc-text 12345
PKG_COMPAT='NVR-0808-XX$NVR-1616-YY' pkg /tmp/other/Program.bin ''' + PKG_ALL + r'''
PKG_PUB=B0720P20 PKG_INNER=NVR3216HB-I0720 pkg /tmp/older/Program.bin ''' + PKG_ALL + r'''
runs good update -local /tmp/good all -check
ls /tmp > "$EMU_RESULT/tmp_after_good"
runs bad update -local /tmp/bad all -check
runs other update -local /tmp/other all -check
runs older update -local /tmp/older all -check
# Before the forced run rewrites the program partition.
dump_as checked $ALL_PARTS
runs older_force update -local /tmp/older program -force -w -loop
'''
DUMP = ALL_PARTS


def check(r):
    expect_run(r, "good", 0, ["Begin to start watch!"],
               absent=["update uImage......", "update check crc failed.", "Update success. System reboot now..."])
    expect_run(r, "bad", 252, ["update check crc failed.", "err:-4!", "load or update failed!err:-4"],
               absent=["update uImage......"])
    expect_run(r, "other", 253, ["check update valid failed.", "err:-3!", "load or update failed!err:-3"])
    expect_run(r, "older", 254, ["check update valid failed.", "err:-2!", "load or update failed!err:-2"])
    expect_run(r, "older_force", 0, ["update program......", "done!", "update program success!"])
    # The checks install nothing anywhere; the forced run the program alone.
    expect_partitions(r, FLASH, {}, at="checked")
    expect_partitions(r, FLASH, {"mtd5": PROGRAM})
    tmp = open(r.dir + "/tmp_after_good").read().split()
    r.expect("Program.bin" not in tmp and "busybox" not in tmp, "a good check leaves no package copy: %s" % tmp)
    # The packages checked stay where they were; a failed check removes its progress file.
    for d in ("good", "bad", "other", "older"):
        r.expect("/tmp/%s/Program.bin" % d in r.listing, "/tmp/%s/Program.bin is left" % d)
    r.expect_no_reboot()
