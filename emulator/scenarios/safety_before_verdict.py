"""Nothing changes before the verdict. Packages refused on their CRC or as not newer leave the configuration partition's modules and scripts in /var/runtime and every partition from mtd0 to mtd7 byte for byte as they were. The environment is re-sealed only for a boot loader that the package carries: with versions that call for the new seal, "uImage uboot -w" and "all uboot" of a package that carries kernel, program and web control but no boot loader write those images, leave the boot loader's partition as it is, and leave both environment copies byte for byte as they were (the boot loader in place would reject a seal made for another one); /var/runtime is cleared for them, right before their writes."""
import os

from install_lib.install_common import (ALL_PARTS, KERNEL, PKG_ALL, PRELUDE, PROGRAM, RESEAL_FILES, RESEAL_PKG,
                                        RESEAL_TEXTS, WEB, expect_partitions, expect_run, inputs, preloaded,
                                        run_console)

FILES = RESEAL_FILES
TEXTS = RESEAL_TEXTS
FLASH = preloaded(2424)
INPUTS = inputs()
TIMEOUT = 600
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log "$EMU_RESULT/runs"
echo module > /var/runtime/driver.ko
echo script > /var/runtime/start.sh
''' + RESEAL_PKG + r'''pkg /tmp/nouboot/Program.bin ''' + PKG_ALL + r'''
pkg /tmp/badcrc/Program.bin ''' + PKG_ALL + r''' --crc-text 12345
PKG_PUB=B0720P23 pkg /tmp/older/Program.bin ''' + PKG_ALL + r'''
runs badcrc update -local /tmp/badcrc all
runs older update -local /tmp/older all
ls /var/runtime > "$EMU_RESULT/runs/refused.runtime"
dump_as refused $ALL_PARTS
runs kernel update -local /tmp/nouboot uImage uboot -w
ls /var/runtime > "$EMU_RESULT/runs/kernel.runtime"
dump_as kernel $ALL_PARTS
runs all update -local /tmp/nouboot all uboot
'''
DUMP = ALL_PARTS
LEFT = ["Local need to update env", "u-boot not carried by the package: envcrc bakenvcrc left as they are. ",
        "Uboot.bin not carried by the package, partition /dev/mtd1 left as it is"]


def runtime(r, name):
    try:
        with open(os.path.join(r.dir, "runs", name + ".runtime")) as f:
            return sorted(f.read().split())
    except OSError:
        return None


def check(r):
    failed = ["Update failed. System reboot soon..."]
    expect_run(r, "badcrc", 252, ["update check crc failed.", "err:-4!"] + failed)
    expect_run(r, "older", 254, ["err:-2!"] + failed)
    r.expect_equal("/var/runtime after the refusals", runtime(r, "refused"), ["driver.ko", "log", "start.sh"])
    expect_partitions(r, FLASH, {}, at="refused")
    for name in ("kernel", "all"):
        expect_run(r, name, 0, LEFT)
        text = run_console(r, name) or ""
        r.expect("success to update envcrc bakenvcrc." not in text, "run %s re-sealed: %r" % (name, text[-600:]))
    r.expect_equal("/var/runtime after an installation", runtime(r, "kernel"), ["log"])
    expect_partitions(r, FLASH, {"mtd4": KERNEL}, at="kernel")
    expect_partitions(r, FLASH, {"mtd4": KERNEL, "mtd5": PROGRAM, "mtd6": WEB})
