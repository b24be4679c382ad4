"""Demo: a whole update by TFTP (update -tftp 127.0.0.1 all) on the emulated recorder."""
import os

from scenario import sh_quote

DEMO = os.environ.get("EMU_DEMO_DIR", "")


def _read(name, mode="r"):
    with open(os.path.join(DEMO, name), mode) as f:
        return f.read()


# What the package carries, partition by partition.
WRITES = [("mtd4", "kernel", "kernel.img"), ("mtd5", "program", "program.img"), ("mtd6", "ActiveX", "web.img")]
TEXTS = {"board_type": _read("board_type") + "\n", "uboot_rev": "V158-20190820\n",
         "env": "MAC_ADDRESS=00:11:22:33:44:55\n"}
FILES = {"/program/.version": _read("old.version")}
GUESTS = ("x86", "arm")
TIMEOUT = 900
SCRIPT = "demo=" + sh_quote("/emu/host" + os.path.abspath(DEMO)) + r'''
mkdir -p /tmp/tftp-root
[ -f "$demo/Program.bin" ] && cp "$demo/Program.bin" /tmp/tftp-root/
emu_tftpd /tmp/tftp-root || echo "TFTP server did not start" >&2
update -v > "$EMU_RESULT/before" 2>&1
emu_run update -tftp 127.0.0.1 all
emu_dump mtd4 mtd5 mtd6
# The version that the recorder reports once it runs the new program partition.
mkdir -p /run/emu/newprog
if (cd /run/emu/newprog && cpio -i -d -F "$EMU_RESULT/flash/mtd5.bin" .version) 2>/dev/null &&
   [ -s /run/emu/newprog/.version ]; then
  cp /run/emu/newprog/.version /program/.version
  update -v > "$EMU_RESULT/after" 2>&1
fi
'''


def check(r):
    r.expect_status(0)
    for part, _, image in WRITES:
        r.expect_flash(part, _read(image, "rb"))
    # The run fetches and writes three partitions before it decides to reboot: about 17 s on
    # either guest (4 cores).
    r.expect_reboot((6, 2, 1), work=60)


def report(r, out):
    def show(title, text):
        out.write("\n== %s\n" % title)
        out.write((text or "(nothing)").rstrip("\n") + "\n")

    def read_result(name):
        try:
            with open(os.path.join(r.dir, name)) as f:
                return f.read()
        except OSError:
            return None

    show("Recorder before the update (update -v)", read_result("before"))
    out.write("\n== The update: %s exited with status %s\n" % ((read_result("command") or "").strip(), r.status))
    lines = [l for l in r.console.splitlines() if l.strip()]
    if r.status != 0 and lines:
        out.write("   the update did not complete; the tool's last words:\n")
        out.write("".join("     %s\n" % l for l in lines[-3:]))
    show("Update log (/var/log/update.log)", "\n".join(r.log_messages()))
    out.write("\n== Partitions written (compared with the package's sub-images)\n")
    for part, name, image in WRITES:
        f = r.flash(part)
        if f is None:
            out.write("   %s %-8s not read back\n" % (part, name))
            continue
        # What the check compares: a sub-image written with its spare areas is compared by its
        # pages, as the dump holds them.
        sub_image = _read(image, "rb")
        want = r.dumped_image(part, sub_image)
        pages = " (its pages; the tool's read-back checks the spare areas)" if want is not sub_image else ""
        rest = b"\xff" * (f.good - len(want))
        if f.data[:len(want)] != want:
            at = next((i for i in range(min(len(want), len(f.data))) if f.data[i] != want[i]), len(f.data))
            verdict = "DOES NOT match (first difference at byte 0x%x)" % at
        elif f.data[len(want):] != rest:
            verdict = "matches, but the rest of the partition is not erased"
        else:
            verdict = "matches byte for byte, rest of the partition erased"
        out.write("   %s %-8s %9d bytes into %9d: %s%s\n" % (part, name, len(want), f.size, verdict, pages))
    out.write("\n== Reboot sequence observed\n   %s\n" % r.reboot_summary())
    after = read_result("after")
    show("Recorder after the update (update -v on the new program partition)",
         after if after is not None else "unchanged: the program partition does not hold the new program")
    complete = r.status == 0 and after is not None
    out.write("\n== Whole update by TFTP: %s\n" % (
        "done" if complete else "NOT done yet: the tool stops where its last words above show"))
