"""The boot loader update asks for confirmation over a pseudo-terminal: "y" and "yes" proceed, "Y", "no", an empty line, end of input and an arrow key do not; "yes" then re-seals the boot environment and writes the boot loader."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash_lib"))
from flash_common import check_resealed  # noqa: E402
from install_lib.install_common import ALL_PARTS, PRELUDE, UBOOT, expect_partitions, inputs, preloaded  # noqa: E402

# The installed software of the generation whose old boot loaders need the re-seal.
FILES = {"/program/.version": "PUB:B3022X10\nNEW:B3022X10\nINN:QRTXK410M007D05\n"}
TEXTS = {"board_type": "NVR-3216-HB\n", "uboot_rev": "U157\n", "env": "MAC_ADDRESS=00:11:22:33:44:55\n"}
ENV = random.Random(211).randbytes(4 * 128 * 1024)
BAK = random.Random(212).randbytes(4 * 128 * 1024)
FLASH = dict(preloaded(2110), mtd2=ENV, mtd7=BAK)
INPUTS = inputs()
TIMEOUT = 400
# name, typed bytes (hex) or "eof", proceeds
ANSWERS = [("y", b"y\r".hex(), True), ("Y", b"Y\r".hex(), False), ("no", b"no\r".hex(), False),
           ("empty", b"\r".hex(), False), ("eof", "eof", False), ("arrow", b"\x1b[A\r".hex(), False)]
SCRIPT = PRELUDE + r'''
PKG_INNER=QRTXK410M007D05 PKG_PUB=B3022X15 pkg /tmp/a/Program.bin --uboot "$IMG/uboot.img" --kernel "$IMG/kernel.img" \
  --allow-unparsable-version
mkdir -p /dev/pts; mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts && ln -sf pts/ptmx /dev/ptmx
ask() { /usr/bin/python3 "$EMU_SRC/scenarios/install_lib/pty_answer.py" "$EMU_RESULT/ask-$1" "$2" update -local /tmp/a uboot -force -loop "$3"; }
''' + "".join("ask %s %s -check\n" % (n, a) for n, a, _ in ANSWERS) + r'''
ask yes 7965730d -w
'''
DUMP = ALL_PARTS


def _ask(r, name):
    try:
        # The terminal turns each line end into "\r\n", so the tool's own "\r\n" arrives as "\r\r\n".
        text = open(os.path.join(r.dir, "ask-" + name), "rb").read().decode("latin-1").replace("\r\r\n", "\r\n")
        status = int(open(os.path.join(r.dir, "ask-" + name + ".status")).read())
    except (OSError, ValueError):
        return None, None
    return text, status


def check(r):
    for name, _, proceeds in ANSWERS:
        text, status = _ask(r, name)
        if not r.expect(text is not None, "answer %s: no record" % name):
            continue
        r.expect("warning: it will be a risk to update u-boot!" in text and
                 "\r\nplease make sure the device will not be powered off or rebooted while updating!"
                 "\r\nplease confirm (y/n):" in text, "answer %s: the prompt: %r" % (name, text[:400]))
        # After end of input the terminal is gone: the refusal shows in the status (and the log).
        quit_text = "user quit updating u-boot.bin!" in text or name == "eof"
        if proceeds:
            r.expect(status == 0 and not quit_text, "answer %s proceeds: status %s, %r" % (name, status, text[-300:]))
        else:
            r.expect(status == 255 and quit_text, "answer %s refuses: status %s, %r" % (name, status, text[-300:]))
    refusals = sum(1 for _, _, p in ANSWERS if not p)
    r.expect_equal("refusals in the update log", (r.log or "").count("user quit updating u-boot.bin!"), refusals)
    text, status = _ask(r, "yes")
    r.expect(status == 0 and "loading u-boot.bin...." in (text or ""), "yes writes the boot loader: %s %r" % (
        status, (text or "")[-300:]))
    r.expect("success to update envcrc bakenvcrc." in (text or ""), "the environment is re-sealed")
    check_resealed(r, (("mtd2", ENV), ("mtd7", BAK)), 0x20000)
    expect_partitions(r, FLASH, {"mtd1": UBOOT}, elsewhere=("mtd2", "mtd7"))
    r.expect_no_reboot()
