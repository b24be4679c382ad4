"""The single-image mode (-debug): a kernel by TFTP from the server directory given by -path lands in /tmp/uImage and its partition; web control read from a local directory; the program and configuration bits write a /tmp/program.img already present, fetching nothing, and nothing else (one image a run: the configuration stays as it was)."""
from install_lib.install_common import (ALL_PARTS, FILES, KERNEL, PRELUDE, PROGRAM, TEXTS, WEB, expect_partitions,
                                        expect_run, inputs, preloaded)

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2106)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
rm -rf /run/emu/tftp-root
mkdir -p /run/emu/tftp-root/images /tmp/raw
cp "$IMG/kernel.img" /run/emu/tftp-root/images/uImage
cp "$IMG/web.img" /tmp/raw/activex.img
emu_tftpd /run/emu/tftp-root || echo "TFTP server did not start" >&2
runs tftp update -tftp 127.0.0.1 uImage -debug -path /images -w
dump_as tftp $ALL_PARTS
runs local update -local /tmp/raw activex -debug -w
dump_as local $ALL_PARTS
cp "$IMG/program.img" /tmp/program.img
runs program_config update -tftp 127.0.0.1 program config -debug -w
'''
DUMP = ALL_PARTS


def check(r):
    for name in ("tftp", "local", "program_config"):
        expect_run(r, name, 0, [], absent=["load or update failed!", "update uImage failed."])
    # Each run writes its one image and nothing else.
    expect_partitions(r, FLASH, {"mtd4": KERNEL}, at="tftp")
    expect_partitions(r, FLASH, {"mtd4": KERNEL, "mtd6": WEB}, at="local")
    expect_partitions(r, FLASH, {"mtd4": KERNEL, "mtd6": WEB, "mtd5": PROGRAM})
    r.expect_equal("/tmp/uImage", r.listing.get("/tmp/uImage"), ("f", len(KERNEL)))
    log = r.log or ""
    r.expect("tftp -g -r /images/uImage -l /tmp/uImage 127.0.0.1 -b 8192" in log,
             "the fetch command: %r" % [l for l in log.splitlines() if "loading cmd" in l])
    r.expect_equal("fetch commands", log.count("loading cmd: "), 1)
    r.expect_equal("/tmp/raw/activex.img kept", r.file("/tmp/raw/activex.img"), WEB)
    r.expect_no_reboot()
