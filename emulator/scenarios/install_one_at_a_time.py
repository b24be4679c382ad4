"""One update at a time, whatever the tool is started by: while a first update started by its full path waits at the boot loader prompt, a second one started by the same full path, by the bare name, through a symbolic link, as /tmp/memupdate, and with an option that would hand it over, is refused (and so is one started while the package's own tool, handed the update, waits at its prompt, and one started as that tool) with "Update is running, please wait." and status 255; none of them fetches, copies, writes or reboots, and the first, answered, writes the boot loader as it would alone. An update killed at its prompt leaves no lock that refuses the next one."""
import re

from install_lib.install_common import (ALL_PARTS, KERNEL, PKG_ALL, PRELUDE, TEXTS, UBOOT, FILES, expect_partitions,
                                        expect_run, inputs, preloaded)

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(1717)
TIMEOUT = 300
SCRIPT = PRELUDE + r'''
pkg /tmp/a/Program.bin ''' + PKG_ALL + r''' --uboot "$IMG/uboot.img" --tool /usr/bin/update
mkdir -p /tmp/links && ln -s /usr/bin/update /tmp/links/upd
waits() {
  i=0
  while ! grep -q "please confirm" "$1" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
}
# The first run waits for its answer on a pipe that stays open.
mkfifo /run/emu/answer
sleep 600 > /run/emu/answer &
holder=$!
/usr/bin/update -local /tmp/a uboot -w -loop < /run/emu/answer > "$EMU_RESULT/first.console" 2>&1 &
first=$!
waits "$EMU_RESULT/first.console"
# What the running update has: its executable, its RAM copy, the files in /tmp.
kept() { readlink /proc/$first/exe; ls -i /tmp/memupdate; cksum < /tmp/memupdate; ls -A /tmp; }
kept > "$EMU_RESULT/kept.before"
# Each would install and reboot if it ran.
runs full /usr/bin/update -local /tmp/a all
runs bare update -local /tmp/a all
runs link /tmp/links/upd -local /tmp/a all
runs ram /tmp/memupdate -local /tmp/a all
runs unknown /usr/bin/update -local /tmp/a all -frobnicate
kept > "$EMU_RESULT/kept.after"
printf 'y\r' > /run/emu/answer
wait $first
echo $? > "$EMU_RESULT/first.status"
kill $holder
# Handed over to the package's tool, which waits at the prompt: the hand-over holds the lock.
mkfifo /run/emu/answer2
sleep 600 > /run/emu/answer2 &
holder=$!
update -local /tmp/a uboot -w < /run/emu/answer2 > "$EMU_RESULT/killed.console" 2>&1 &
killed=$!
waits "$EMU_RESULT/killed.console"
runs during_handover /usr/bin/update -local /tmp/a all
# Started as the package's tool itself, the applet's name being its own.
runs as_tool /tmp/busybox update -local /tmp/a all
# Then killed, both of them, as a power cut would leave it (but with the lock file kept).
tool=
for p in /proc/[0-9]*; do [ "$(readlink $p/exe)" = /tmp/busybox ] && tool="$tool ${p#/proc/}"; done
echo "$tool" > "$EMU_RESULT/handover.pids"
kill -9 $killed $tool
wait $killed
kill $holder
i=0
while [ $i -lt 100 ]; do
  left=
  for p in $tool; do [ -e /proc/$p/exe ] && [ "$(readlink /proc/$p/exe)" = /tmp/busybox ] && left=1; done
  [ -z "$left" ] && break
  sleep 0.1; i=$((i + 1))
done
ls /tmp/update.lock > "$EMU_RESULT/lock.left" 2>&1
runs after_kill update -local /tmp/a uImage -w
'''
DUMP = ALL_PARTS


def check(r):
    first = open(r.dir + "/first.console").read()
    r.expect("please confirm (y/n):" in first, "the first run waits at the prompt: %r" % first[-200:])
    for name in ("full", "bare", "link", "ram", "unknown", "during_handover", "as_tool"):
        expect_run(r, name, 255, ["Update is running, please wait."],
                   absent=["Begin to start watch!", "Get File failed.", "RelocateUpdate failed."])
    before, after = (open(r.dir + "/kept." + n).read() for n in ("before", "after"))
    r.expect_equal("the running update's executable, RAM copy and files after the refused runs", after, before)
    r.expect_equal("the first run's exit status", open(r.dir + "/first.status").read().strip(), "0")
    r.expect("loading u-boot.bin...." in first and "Update failed. System reboot soon..." not in first,
             "the first run writes the boot loader: %r" % first[-400:])
    # Logged: the first, the one killed and the one after it, each with the package's tool it hands over to.
    starts = re.findall(r"Start update process: ([^\r\n]*)", r.log or "")
    r.expect_equal("the runs in the log", [s.strip() for s in starts],
                   ["/usr/bin/update -local /tmp/a uboot -w -loop", "update -local /tmp/a uboot -w",
                    "update -local /tmp/a/ uboot -w -loop", "update -local /tmp/a uImage -w",
                    "update -local /tmp/a/ uImage -w -loop"])
    killed = open(r.dir + "/killed.console").read()
    r.expect("Launch update cmd (/tmp/busybox update -local /tmp/a/ uboot -w -loop)" in killed and
             "please confirm (y/n):" in killed and "Update is running" not in killed,
             "the package's tool, started with the lock, runs to its prompt: %r" % killed[-400:])
    r.expect(open(r.dir + "/handover.pids").read().strip() != "", "the package's tool was running")
    r.expect("/tmp/update.lock" in open(r.dir + "/lock.left").read(), "the killed run's lock file stays")
    expect_run(r, "after_kill", 0, ["update uImage......", "Write flash over."])
    # The boot loader from the first run, the kernel from the run after the killed one; nothing else.
    expect_partitions(r, FLASH, {"mtd1": UBOOT, "mtd4": KERNEL})
    r.expect_no_reboot()
