"""One package write into every NAND target of the board through the flash
writer, on a system whose kernel command line names its root file system:
the writer calls (and their modes) must be what each partition's file system
needs, the written partitions hold their images byte for byte and the others
stay as they were."""
import random

from flash_common import PRELUDE, write_modes

BLOCK = 128 * 1024
# Target, image offset in the package, image length; each image a distinct range.
TARGETS = [("mtd1", 4096, 3 * BLOCK + 100), ("mtd3", 0, 0), ("mtd4", 400000, 2 * BLOCK + 2048),
           ("mtd5", 700000, 5 * BLOCK + 7), ("mtd6", 1400000, BLOCK)]
PACKAGE = random.Random(1801).randbytes(1600000)
SIZES = {"mtd1": 6 * BLOCK, "mtd3": 80 * BLOCK, "mtd4": 64 * BLOCK, "mtd5": 778 * BLOCK, "mtd6": 63 * BLOCK}
# Old contents in every partition, the boot environments too, so that a
# write where none was asked for, or a skipped erase, shows.
OLD = {part: random.Random(1810 + n).randbytes(2 * BLOCK + 333 * n)
       for n, part in enumerate(["mtd1", "mtd2", "mtd3", "mtd4", "mtd5", "mtd6", "mtd7"])}
DUMP = sorted(OLD)
# What a scenario module takes over as it is: FLASH, INPUTS, SCRIPT, DUMP.
FLASH = OLD
INPUTS = {"package.bin": PACKAGE}
# Every image data only, its last page padded: the form for all but yaffs2.
PADDED = {part: ("nandwrite", "pad") for part in ("mtd1", "mtd4", "mtd5", "mtd6")}


def script():
    lines = [PRELUDE, 'cp "$TOOL" /tmp/busybox', "mkdir -p /var/runtime && echo kept > /var/runtime/settings",
             "emu_run /bin/sh -c '"]
    for part, offset, length in TARGETS:
        lines.append('"$0" write /dev/%s "$1" %d 2 %d %d 0' % (part, SIZES[part], offset, length))
    lines.append("' \"$FLASH_DRIVER\" \"$EMU_CASE/package.bin\"")
    return "\n".join(lines) + "\n"


SCRIPT = script()


def image(part):
    for p, offset, length in TARGETS:
        if p == part:
            return PACKAGE[offset:offset + length]
    raise KeyError(part)


def check(r, modes, config):
    """modes: {partition: (program, mode)} of the writes the file system needs;
    config: "erased" (the configuration partition is erased and left so) or
    "files" (only /var/runtime is cleared, the partition is untouched)."""
    r.expect_status(0)
    r.expect_equal("writer results", [l for l in r.console.splitlines() if l.startswith("result=")],
                   ["result=0"] * len(TARGETS))
    want = [(prog, mode, "/dev/" + part) for part, (prog, mode) in sorted(modes.items())]
    r.expect_equal("writers and their modes", write_modes(r), want)
    r.expect_equal("refused writer calls", [c for c in r.calls if c.status != 0], [])
    for part in DUMP:
        if part in modes:
            r.expect_flash(part, image(part))
        elif part == "mtd3" and config == "erased":
            r.expect_flash(part, b"")
        else:
            r.expect_flash(part, OLD[part])
    kept = ["/var/runtime/settings"] if config == "erased" else []
    r.expect_files("/var/runtime", kept)
