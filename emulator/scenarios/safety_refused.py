"""Packages refused before anything changes: a boot-loader package with a wrong CRC (the environment is not re-sealed for a boot loader never written), a kernel larger than its partition, a kernel entry that reaches past the end of the package, a package that carries none of the kinds asked for, a boot loader too large for its partition in a package that would hand over to its own tool (the environment is not re-sealed and the tool does not run), and a raw kernel image larger than its partition. Each fails with a message that names the image, its length and the limit, and reboots as a failed update does; every partition from mtd0 to mtd7 stays byte for byte as it was, and no success is reported or recorded."""
import os

from scenario import part_size
from install_lib.install_common import (ALL_PARTS, KERNEL, PRELUDE, PROGRAM, RESEAL_FILES, RESEAL_PKG, RESEAL_TEXTS, UBOOT,
                                        expect_partitions, expect_run, inputs, preloaded, run_console)

FILES = RESEAL_FILES
TEXTS = RESEAL_TEXTS
FLASH = preloaded(1414)
# The package's own tool of the hand-over case: it only notes that it ran.
TOOL = b"#!/bin/sh\necho \"$*\" >> /run/emu/handover.ran\n"
INPUTS = dict(inputs(), **{"tool.sh": TOOL})
TIMEOUT = 600
SCRIPT = PRELUDE + r'''
''' + RESEAL_PKG + r'''head -c 9000000 /dev/urandom > /run/emu/big.img
pkg /tmp/badcrc/Program.bin --uboot "$IMG/uboot.img" --kernel "$IMG/kernel.img" --crc-text 12345
pkg /tmp/big/Program.bin --uboot "$IMG/uboot.img" --kernel /run/emu/big.img --program "$IMG/program.img" --allow-oversize
pkg /tmp/past/Program.bin --uboot "$IMG/uboot.img" --kernel "$IMG/kernel.img" --program "$IMG/program.img"
# The kernel entry (index 3) claims more bytes than the file holds behind its offset.
/usr/bin/python3 -c '
import os, struct, sys
p = sys.argv[1]
with open(p, "r+b") as f:
    f.seek(2052 + 3 * 144 + 132)
    offset = struct.unpack("<I", f.read(4))[0]
    f.seek(2052 + 3 * 144 + 128)
    f.write(struct.pack("<I", os.path.getsize(p) - offset + 1))' /tmp/past/Program.bin
pkg /tmp/none/Program.bin --uboot "$IMG/uboot.img"
# A boot loader too large for its partition in a package that hands over to its own tool: the
# environment would be re-sealed here, before the hand-over.
pkg /tmp/handover/Program.bin --uboot /run/emu/big.img --tool "$IMG/tool.sh" --allow-oversize
mkdir -p /tmp/raw && cp /run/emu/big.img /tmp/raw/uImage
runs badcrc update -local /tmp/badcrc uboot
runs big update -local /tmp/big all uboot
runs past update -local /tmp/past all uboot
runs none update -local /tmp/none all
runs handover update -local /tmp/handover uboot
cp /run/emu/handover.ran "$EMU_RESULT/handover.ran" 2>/dev/null
runs raw update -local /tmp/raw uImage -debug
'''
DUMP = ALL_PARTS
RUNS = ("badcrc", "big", "past", "none", "handover", "raw")


def check(r):
    failed = ["Update failed. System reboot soon..."]
    expect_run(r, "badcrc", 252, ["Local need to update env", "update check crc failed.", "err:-4!"] + failed)
    expect_run(r, "big", 255, ["sub image uImage.bin: 9000000 bytes do not fit partition /dev/mtd4 of 8388608 bytes",
                               "check update valid failed.", "err:-1!"] + failed)
    expect_run(r, "past", 255, ["check update valid failed.", "err:-1!"] + failed)
    # uboot, kernel and program lie back to back behind the head.
    offset = 4096 + len(UBOOT)
    size = offset + len(KERNEL) + len(PROGRAM)
    past = run_console(r, "past") or ""
    line = "sub image uImage.bin: %d bytes at offset %d reach past the end of the package (%d bytes)" % (
        size - offset + 1, offset, size)
    r.expect(line in past, "past: %r missing from %r" % (line, past[-600:]))
    expect_run(r, "none", 255, ["the package carries none of the sub images asked for, nothing written",
                                "check update valid failed.", "err:-1!"] + failed,
               absent=["update all success!", "done!"])
    expect_run(r, "handover", 255, ["sub image Uboot.bin: 9000000 bytes do not fit partition /dev/mtd1 of %d bytes"
                                    % part_size("mtd1"), "check update valid failed.", "err:-1!"] + failed,
               absent=["Local need to update env"])
    r.expect(not os.path.exists(os.path.join(r.dir, "handover.ran")), "the package's tool ran")
    expect_run(r, "raw", 255, ["sub image uImage: 9000000 bytes do not fit partition /dev/mtd4 of 8388608 bytes",
                               "update uImage failed.", "load or update failed!"])
    for name in RUNS:
        text = run_console(r, name) or ""
        r.expect("success to update envcrc bakenvcrc." not in text, "run %s re-sealed the environment" % name)
        r.expect("Begin write flash" not in text and "update uImage......" not in text,
                 "run %s started a write: %r" % (name, text[-600:]))
    r.expect(r.file("/var/runtime/log/update_record.log") is None, "no update record is written")
    expect_partitions(r, FLASH, {})
    # Every refusal is a failed update and reboots: the package runs in three stages, the raw image
    # through the reboot command.
    packages = len(RUNS) - 1
    r.expect(len(r.signals) > 3 * packages, "termination requests: %d" % len(r.signals))
    r.expect_equal("writes to /proc/rmc/test", [b.strip() for _, b in r.resets], [b"r"] * len(RUNS))
