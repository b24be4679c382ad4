"""A tool that requires signed packages, built with the test-only keys, on the recorder: a boot-loader package whose environment needs re-sealing is refused unsigned, signed by another key, signed and then changed in one byte of its head, its table or its payload (with -force as well), and with a truncated signature, each before anything reads the package: the cause on the console, no version check, no environment decision, no write, the reboot of a failed fetch (none for -check), and every partition from mtd0 to mtd7 (both environment copies among them) byte for byte as it was. The same package signed by a built-in key then installs: the boot loader, kernel, program and web control written and the environment re-sealed."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import check_resealed  # noqa: E402
from install_lib.install_common import (ALL_PARTS, KERNEL, PKG_ALL, PRELUDE, PROGRAM, RESEAL_FILES,  # noqa: E402
                                        RESEAL_PKG, RESEAL_TEXTS, UBOOT, WEB, expect_partitions, expect_run, inputs,
                                        preloaded, run_console)

GUESTS = ("x86-signed", "arm-signed")
FILES = RESEAL_FILES
TEXTS = RESEAL_TEXTS
FLASH = preloaded(1515)
INPUTS = inputs()
TIMEOUT = 600
SCRIPT = PRELUDE + r'''
KEYS=$EMU_SRC/../tests/sign/keys
sign() { "$MKPKG" sign --key "$KEYS/test-only-$2.key.pem" "$1" >> "$EMU_RESULT/mkpkg.log" 2>&1 || echo "mkpkg sign failed for $1" >&2; }
# flip FILE OFFSET: one bit of one byte changed (a negative offset counts from the end). With the
# guest's own tools only: the ARM guest has no Python.
flip() {
  at=$2
  [ "$at" -ge 0 ] || at=$(($(wc -c < "$1") + at))
  byte=$(($(od -An -tu1 -j "$at" -N1 "$1" | tr -d ' ') ^ 1))
  if [ "$byte" -eq 0 ]; then
    dd if=/dev/zero of="$1" bs=1 count=1 seek="$at" conv=notrunc 2>/dev/null
  else
    printf "\\$(printf %o "$byte")" | dd of="$1" bs=1 seek="$at" conv=notrunc 2>/dev/null
  fi
}
''' + RESEAL_PKG + r'''pkg /tmp/good/Program.bin --uboot "$IMG/uboot.img" ''' + PKG_ALL + r'''
for name in unsigned other head table payload truncated; do
  mkdir -p /tmp/$name && cp /tmp/good/Program.bin /tmp/$name/Program.bin
done
sign /tmp/other/Program.bin other
sign /tmp/head/Program.bin ec && flip /tmp/head/Program.bin 4
sign /tmp/table/Program.bin rsa && flip /tmp/table/Program.bin 2182
sign /tmp/payload/Program.bin ec && flip /tmp/payload/Program.bin -1
sign /tmp/truncated/Program.bin rsa
sig=/tmp/truncated/Program.bin.sig
head -c $(($(wc -c < $sig) - 6)) $sig > $sig.cut && mv $sig.cut $sig
sign /tmp/good/Program.bin ec
runs unsigned update -local /tmp/unsigned all uboot
runs other update -local /tmp/other all uboot
runs head update -local /tmp/head all uboot -force
runs table update -local /tmp/table all uboot
runs payload update -local /tmp/payload all uboot -force
runs truncated update -local /tmp/truncated all uboot -check
dump_as refused $ALL_PARTS
runs good update -local /tmp/good all uboot
'''
DUMP = ALL_PARTS
MISSING = "package signature missing"
NO_MATCH = "package signature does not match any built-in key"
# name, cause, whether the run reboots
REFUSED = [("unsigned", MISSING, True), ("other", NO_MATCH, True), ("head", NO_MATCH, True),
           ("table", NO_MATCH, True), ("payload", NO_MATCH, True), ("truncated", NO_MATCH, False)]


def check(r):
    for name, cause, reboots in REFUSED:
        ending = ["Update failed. System reboot soon..."] if reboots else []
        expect_run(r, name, 255, [cause] + ending, absent=["package signature valid"])
        text = run_console(r, name) or ""
        # Refused before the head is read: no version check, no decision on the environment.
        for shown in ("Image version", "need to update env", "success to update envcrc bakenvcrc.",
                      "Begin write flash", "update uImage......", "loading u-boot.bin...."):
            r.expect(shown not in text, "run %s went on to %r: %r" % (name, shown, text[-600:]))
    expect_partitions(r, FLASH, {}, at="refused")
    expect_run(r, "good", 0, ["package signature valid", "Local need to update env",
                              "success to update envcrc bakenvcrc. ", "update uImage......", "loading u-boot.bin....",
                              "Write flash over."])
    r.expect("Update success. System reboot now..." in (run_console(r, "good") or ""), "run good: no success text")
    expect_partitions(r, FLASH, {"mtd1": UBOOT, "mtd4": KERNEL, "mtd5": PROGRAM, "mtd6": WEB},
                      elsewhere=("mtd2", "mtd7"))
    check_resealed(r, (("mtd2", FLASH["mtd2"]), ("mtd7", FLASH["mtd7"])), 0x20000)
    # One reboot for each refused full run and one for the install.
    reboots = sum(1 for _, _, reboots in REFUSED if reboots) + 1
    r.expect_equal("writes to /proc/rmc/test", [b.strip() for _, b in r.resets], [b"r"] * reboots)
