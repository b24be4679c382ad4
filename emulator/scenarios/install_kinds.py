"""Single kinds with -w: "program" alone (one summary line, no update record), kernel and configuration (two passes, each checking the CRC), "all" plus configuration (the All.bin pass, then Config.bin; on the x86 guest every value it publishes to the progress file, in order, with 100 only once the configuration's clear has ended, and nothing after it); no reboot after a -wait success."""
import os
import re

from install_lib.install_common import (ALL_PARTS, FILES, KERNEL, PRELUDE, PROGRAM, TEXTS, IMAGES2, expect_partitions,
                                        expect_run, inputs, preloaded, run_console)

# Old bytes everywhere, the configuration's among them: the pass must erase them.
GUESTS = ("x86", "arm-full")
FLASH = preloaded(3)
INPUTS = inputs()
TIMEOUT = 300
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
pkg /tmp/a/Program.bin --kernel "$IMG/kernel.img" --program "$IMG/program.img" --activex "$IMG/web.img" \
  --config "$IMG/config.img"
runs program update -local /tmp/a program -w -loop
[ -e /var/runtime/log/update_record.log ] && echo "record after program" >> "$EMU_RESULT/notes"
dump_as program $ALL_PARTS
: > /var/log/update.log
runs kernel_config update -local /tmp/a uImage config -w -loop
cp /var/log/update.log "$EMU_RESULT/kernel_config.log"
dump_as kernel_config $ALL_PARTS
pkg /tmp/b/Program.bin --kernel "$IMG/kernel2.img" --program "$IMG/program2.img" --activex "$IMG/web2.img" \
  --config "$IMG/config2.img"
: > /var/log/update.log
# The x86 guest has the host's strace: every value the tool's threads write to the progress file
# and every use of the configuration partition, in order. The tool starts as its RAM copy, so
# that it runs on without an exec of its own; the programs it starts are left untraced.
if command -v strace > /dev/null; then
  cp /usr/bin/update /tmp/memupdate
  runs all_config strace -f -b execve --seccomp-bpf -qq -y -s 8 -e trace=openat,close,write,pwrite64 -e signal=none \
    -o "$EMU_RESULT/all_config.trace" /tmp/memupdate -local /tmp/b all config -w -loop
else
  runs all_config update -local /tmp/b all config -w -loop
fi
'''
DUMP = ALL_PARTS


def check(r):
    expect_run(r, "program", 0, ["update program......", "done!", "update program success!"],
               absent=["update all success!", "update uImage success!"])
    text = run_console(r, "program") or ""
    r.expect_equal("summary lines of program", [l for l in text.splitlines() if l.endswith(" success!")],
                   ["update program success!"])
    r.expect(not (r.file("/notes") or b"") and not _exists(r, "notes"), "no update record after program alone")
    after_program = dict(FLASH, mtd5=PROGRAM)
    expect_partitions(r, FLASH, after_program, at="program")

    expect_run(r, "kernel_config", 0, ["update uImage......", "remount config mtd as read-only",
                                       "loading config....", "update uImage success!", "update config success!"])
    log = open(r.dir + "/kernel_config.log").read()
    r.expect_equal("CRC checks in kernel+config", log.count("Read head crc: "), 2)
    # On NAND the configuration partition is erased and left erased.
    after_kernel_config = dict(after_program, mtd4=KERNEL, mtd3=b"")
    expect_partitions(r, FLASH, after_kernel_config, at="kernel_config")

    expect_run(r, "all_config", 0, ["update uImage......", "update program......",
                                    "update web oem activex & logo......", "loading config....", "done!"])
    r.expect_equal("CRC checks in all+config", (r.log or "").count("Read head crc: "), 2)
    expect_partitions(r, FLASH, dict(after_kernel_config, mtd4=IMAGES2["kernel2.img"], mtd5=IMAGES2["program2.img"],
                                     mtd6=IMAGES2["web2.img"], mtd3=b""))
    if r.guest == "x86":
        expect_done_last(r)
    r.expect_no_reboot()


# The progress file is written in place under its lock, from its start.
RATE_WRITE = re.compile(r'^\d+ +p?write(?:64)?\(\d+</tmp/update_rate\.log>, "(\d+)", \d+(?:, 0)?\) = \d+$')


def expect_done_last(r):
    """The trace of "all config": each pass publishes the values after its five steps, then the run
    99 and 100; the tool reads the configuration partition back (once its clear has ended) only
    before the 100, and no value comes after it."""
    path = os.path.join(r.dir, "all_config.trace")
    lines = open(path, encoding="latin-1").read().splitlines() if os.path.exists(path) else []
    if not r.expect(bool(lines), "no trace of the all_config run"):
        return
    rates = [(i, int(m.group(1))) for i, m in enumerate(RATE_WRITE.match(line) for line in lines) if m]
    r.expect_equal("progress values of all+config", [v for _, v in rates], [60, 65, 70, 80, 85] * 2 + [99, 100])
    done = next((i for i, v in rates if v == 100), -1)
    config = [i for i, line in enumerate(lines) if "/dev/mtd3" in line]
    r.expect(bool(config) and max(config) < done,
             "the configuration is used after the 100: %r" % [lines[i] for i in config if i > done][:4])


def _exists(r, name):
    return os.path.exists(os.path.join(r.dir, name))
