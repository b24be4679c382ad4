"""update-progress (this tool under that name, a hard link or a copy) on the console while a whole update of "all" runs from a local package: it waits for the run, follows the progress file to 100 and ends with the run, reporting it installed; --once afterwards shows the installed versions, the update record and no package left. The update itself is the usual one."""
import os

from install_lib.install_common import (ALL_PARTS, FILES, NEW_INNER, OLD_INNER, PKG_ALL, PRELUDE, TEXTS, inputs,
                                        preloaded, whole_update_check)

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2107)
TIMEOUT = 240
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /tmp/bin/symlinked
pkg /tmp/usb/Program.bin ''' + PKG_ALL + r'''
# A copy stands in for the hard link of the device (the guest's /usr is
# another file system); a symbolic link is refused.
ln -s /usr/bin/update /tmp/bin/symlinked/update-progress
/tmp/bin/symlinked/update-progress > "$EMU_RESULT/symlink.out" 2>&1
echo $? > "$EMU_RESULT/symlink.status"
cp /usr/bin/update /tmp/bin/update-progress
/tmp/bin/update-progress > "$EMU_RESULT/view.out" 2>&1 &
view=$!
# The view is up and waiting before the update starts.
n=0; until grep -q waiting "$EMU_RESULT/view.out" 2>/dev/null || [ $n -ge 600 ]; do sleep 0.1; n=$((n + 1)); done
emu_run update -local /tmp/usb all
wait $view
echo $? > "$EMU_RESULT/view.status"
/tmp/bin/update-progress --once > "$EMU_RESULT/once.out" 2>&1
echo $? >> "$EMU_RESULT/view.status"
'''
DUMP = ALL_PARTS


def _result(r, name):
    path = os.path.join(r.dir, name)
    return open(path, encoding="latin-1").read() if os.path.exists(path) else ""


def check(r):
    whole_update_check(r, FLASH)
    r.expect_equal("symbolic link status", _result(r, "symlink.status").strip(), "1")
    r.expect("make update-progress a hard link or a copy" in _result(r, "symlink.out"),
             "a symbolic link is refused: %r" % _result(r, "symlink.out"))
    view = _result(r, "view.out").splitlines()
    r.expect_equal("view and --once status", _result(r, "view.status").split(), ["0", "0"])
    r.expect(view[:2] == ["update-progress: waiting for an update to run", "update-progress: an update is running"],
             "the view waits, then follows: %r" % view[:2])
    r.expect(view[-1:] == ["update-progress: the update ended: installed (100)"], "the view's end: %r" % view[-1:])
    rates = []
    for line in view[2:-1]:
        if line.startswith("update: [") and line.endswith("%"):
            rates.append(int(line.rsplit(" ", 1)[1][:-1]))
    r.expect(len(rates) >= 3 and rates == sorted(rates) and rates[-1] == 100,
             "progress lines rise to 100: %r" % view)
    once = _result(r, "once.out")
    for text in ("Installed: PUB B0720P23, NEW B0720P23, INN %s, built 2019-08-20 14:31:07\n" % OLD_INNER,
                 "Update running: no\n", "Progress file: 100%\n", "Last update record:\n",
                 "  Previous Verion: %s\n  Upgraded Verion: %s\n" % (OLD_INNER, NEW_INNER), "Package left: none\n"):
        r.expect(text in once, "--once shows %r: %r" % (text, once))
