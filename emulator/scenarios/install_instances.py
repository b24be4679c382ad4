"""One instance at a time, relocation and the hand-over of unknown options: a second run beside one that waits at the boot loader prompt (and one with an unknown option, which would hand over) is refused with "Update is running, please wait." and leaves the running one and its files as they were, so that the first, answered, writes the boot loader; the tool re-executes from /tmp/memupdate with the same arguments; an unknown option sends the request to the package's own tool."""
from install_lib.install_common import (ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, UBOOT, expect_partitions, expect_run,
                                        inputs, preloaded)

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2109)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
pkg /tmp/a/Program.bin ''' + PKG_ALL + r''' --uboot "$IMG/uboot.img" --tool /usr/bin/update
# The first run waits for its answer on a pipe that stays open.
mkfifo /run/emu/answer
sleep 600 > /run/emu/answer &
holder=$!
update -local /tmp/a uboot -w -loop < /run/emu/answer > "$EMU_RESULT/first.console" 2>&1 &
first=$!
i=0
while ! grep -q "please confirm" "$EMU_RESULT/first.console" 2>/dev/null && [ $i -lt 300 ]; do
  sleep 0.1; i=$((i + 1))
done
# What the running update has: its executable, its RAM copy, the files in /tmp.
kept() { readlink /proc/$first/exe; ls -i /tmp/memupdate; cksum < /tmp/memupdate; ls -A /tmp; }
kept > "$EMU_RESULT/kept.before"
readlink /proc/$first/exe > "$EMU_RESULT/first.exe"
runs second update -local /tmp/a all -check
# An unknown word would hand the request over: fetched into /tmp, the package's tool extracted.
runs second_unknown update -local /tmp/a all -check -frobnicate
kept > "$EMU_RESULT/kept.after"
printf 'y\r' > /run/emu/answer
wait $first
echo $? > "$EMU_RESULT/first.status"
kill $holder
dump_as first $ALL_PARTS
cp /var/log/update.log "$EMU_RESULT/instances.log"
rm -f /tmp/memupdate /tmp/busybox /var/log/update.log
runs unknown update -local /tmp/a all -w -frobnicate 7
'''
DUMP = ALL_PARTS


def check(r):
    first = open(r.dir + "/first.console").read()
    r.expect("Start update process: update -local /tmp/a uboot -w -loop " in first,
             "the first run re-executed from its RAM copy with the same arguments: %r" % first[:300])
    r.expect("please confirm (y/n):" in first, "the first run waits at the prompt: %r" % first[-200:])
    expect_run(r, "second", 255, ["Update is running, please wait."], absent=["Begin to start watch!"])
    expect_run(r, "second_unknown", 255, ["Update is running, please wait."],
               absent=["Begin to start watch!", "RelocateUpdate failed."])
    before, after = (open(r.dir + "/kept." + n).read() for n in ("before", "after"))
    r.expect_equal("the running update's executable, RAM copy and files after the refused run", after, before)
    # Answered, the first run goes on as if the second had never been started.
    r.expect_equal("the first run's exit status", open(r.dir + "/first.status").read().strip(), "0")
    r.expect("loading u-boot.bin...." in first and "Update failed. System reboot soon..." not in first,
             "the first run writes the boot loader: %r" % first[-400:])
    expect_partitions(r, FLASH, {"mtd1": UBOOT}, at="first")
    log = open(r.dir + "/instances.log").read()
    r.expect("Runing /tmp/memupdate count is: 2" not in log and log.count("Start update process:") == 1,
             "the refused run logs nothing: %r" % log[-300:])
    # The unknown option goes with the request to the package's tool (no log before it).
    # The package's tool gets the request with the unknown option and "-loop"; not knowing the option
    # either, it sends it on to RelocateUpdate too, which cannot overwrite its own running file.
    expect_run(r, "unknown", 255, ["Launch update cmd (/tmp/busybox update -local /tmp/a/ all -w -frobnicate 7 -loop)",
                                   "RelocateUpdate failed."], absent=["Begin to start watch!"])
    r.expect("/tmp/busybox" in r.listing, "the package's tool was extracted to /tmp/busybox")
    expect_partitions(r, FLASH, {"mtd1": UBOOT})
    r.expect_equal("the first run's executable", open(r.dir + "/first.exe").read().strip(), "/tmp/memupdate")
    r.expect_no_reboot()
