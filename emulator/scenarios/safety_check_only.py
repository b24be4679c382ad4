"""Check-only runs change nothing on the recorder: a boot-loader package whose environment needs re-sealing, the whole set with -force, one with a wrong CRC, and in the single-image mode a raw kernel and one too large for its partition are checked, and every partition from mtd0 to mtd7 (both environment copies among them) stays byte for byte as it was, the runtime directory keeps its modules and scripts, and there is no reboot."""
from install_lib.install_common import (ALL_PARTS, PKG_ALL, PRELUDE, RESEAL_FILES, RESEAL_PKG, RESEAL_TEXTS,
                                        expect_partitions, expect_run, inputs, preloaded, run_console)

GUESTS = ("x86", "arm")
FILES = RESEAL_FILES
TEXTS = RESEAL_TEXTS
FLASH = preloaded(1313)
INPUTS = inputs()
TIMEOUT = 400
SCRIPT = PRELUDE + r'''
''' + RESEAL_PKG + r'''pkg /tmp/a/Program.bin --uboot "$IMG/uboot.img" --config "$IMG/config.img" ''' + PKG_ALL + r'''
pkg /tmp/bad/Program.bin --uboot "$IMG/uboot.img" ''' + PKG_ALL + r''' --crc-text 12345
# The runtime directory is the configuration partition's file system on the recorder.
mkdir -p /var/runtime && echo module > /var/runtime/keep.ko && echo script > /var/runtime/keep.sh
runs uboot update -local /tmp/a uboot -check
runs everything update -local /tmp/a all uboot config -check -force
runs badcrc update -local /tmp/bad uboot -check
# The single-image mode: a raw kernel that fits and one that does not.
mkdir -p /tmp/raw /tmp/rawbig && cp "$IMG/kernel.img" /tmp/raw/uImage
head -c 9000000 /dev/urandom > /tmp/rawbig/uImage
runs single update -local /tmp/raw uImage -debug -check
runs singlebig update -local /tmp/rawbig uImage -debug -check
'''
DUMP = ALL_PARTS
KEPT = "check only: envcrc bakenvcrc left as they are."


def check(r):
    expect_run(r, "uboot", 0, ["Begin to start watch!"], absent=["loading u-boot.bin...."])
    expect_run(r, "everything", 0, ["Begin to start watch!"],
               absent=["update uImage......", "loading u-boot.bin....", "loading config...."])
    expect_run(r, "badcrc", 252, ["update check crc failed.", "err:-4!"])
    for name in ("uboot", "everything", "badcrc"):
        text = run_console(r, name) or ""
        # The decision is made and shown as in an installing run, and nothing is done about it.
        r.expect("Local need to update env" in text and KEPT in text, "run %s decides and keeps: %r" % (name, text))
        r.expect("success to update envcrc bakenvcrc." not in text, "run %s re-sealed the environment" % name)
    # A raw image is fetched and checked and not written; one too large for its partition is refused
    # without the reboot that follows a failed single-image update.
    expect_run(r, "single", 0, ["check only: uImage not written to /dev/mtd4"])
    expect_run(r, "singlebig", 255, ["sub image uImage: 9000000 bytes do not fit partition /dev/mtd4 of 8388608 bytes",
                                     "update uImage failed.", "load or update failed!"])
    for name in ("single", "singlebig"):
        text = run_console(r, name) or ""
        r.expect("flash_eraseall" not in text and "Begin write flash" not in text,
                 "run %s touched the flash: %r" % (name, text[-600:]))
    for name, text in (("keep.ko", b"module\n"), ("keep.sh", b"script\n")):
        r.expect_equal("/var/runtime/" + name, r.file("/var/runtime/" + name), text)
    expect_partitions(r, FLASH, {})
    r.expect_no_reboot()
