"""A check hands a check over: "-check" with a word this tool does not know sends the request to the package's own tool, a newer one that knows the word; it gets "-c" with the rest and only checks: no flash written, no reboot."""
from install_lib.install_common import FILES, PRELUDE, TEXTS, inputs

GUESTS = ("x86", "arm")
# The package's tool: a newer tool that knows "-newopt" and otherwise is this
# build's tool. It runs the tool from a path of its own, so that the instance
# count does not take the first tool (still waiting for it) for a second update.
NEWTOOL = rb'''#!/bin/sh
if [ "$1" = update ]; then
  shift
  for a in "$@"; do
    shift
    [ "$a" = -newopt ] || set -- "$@" "$a"
  done
  printf '%s\n' "$*" >> /run/emu/newtool.args
fi
[ -x /tmp/newtool ] || cp /usr/bin/update /tmp/newtool
exec /tmp/newtool "$@"
'''
INPUTS = dict(inputs(), **{"newtool.sh": NEWTOOL})
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
pkg /tmp/a/Program.bin --program "$IMG/program.img" --kernel "$IMG/kernel.img" --tool "$IMG/newtool.sh"
emu_run update -local /tmp/a program -check -newopt
cp /run/emu/newtool.args "$EMU_RESULT/newtool.args" 2>/dev/null
'''
DUMP = ["mtd4", "mtd5"]


def check(r):
    r.expect_console_lines(["Launch update cmd (/tmp/busybox update -local /tmp/a/ program -c -newopt -loop)"])
    try:
        args = open(r.dir + "/newtool.args").read().strip()
    except OSError:
        args = None
    r.expect_equal("what the package's tool runs", args, "-local /tmp/a/ program -c -loop")
    r.expect_status(0)
    r.expect("update program......" not in r.console and "Update failed. System reboot soon..." not in r.console,
             "the package's tool only checks: %r" % r.console[-600:])
    r.expect(not any(m.startswith("Begin write flash") for m in r.log_messages()),
             "no flash write is logged: %r" % r.log_messages())
    r.expect_flash("mtd4", b"")
    r.expect_flash("mtd5", b"")
    r.expect_no_reboot()
