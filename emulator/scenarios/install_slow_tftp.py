"""A whole update by TFTP from a server that sends 40 KiB and then pauses, again and again, for far longer in all than the watch's stall limit (each pause well within it): the growing download is progress, the run goes on and installs."""
import os
import re

from install_lib.install_common import ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, inputs, preloaded, \
    whole_update_check

INPUTS = inputs()
FLASH = preloaded(2137)
TIMEOUT = 300
NEEDS_TIME_SCALE = True
# The watch gives up after 601 polls of a scaled second; each pause is 80 of them.
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
rm -rf /run/emu/tftp-root
pkg /run/emu/tftp-root/Program.bin ''' + PKG_ALL + r'''
scale=$(emu_scaled_time 0.01)
echo "$scale" > "$EMU_RESULT/scale"
pause=$(awk -v s="$scale" 'BEGIN { printf "%d", s * 80000 }')
emu_tftpd /run/emu/tftp-root 69 --pace-bytes 40960 --pause-ms "$pause" || echo "TFTP server did not start" >&2
UPDATE_TEST_TIME_SCALE=$scale emu_run update -tftp 127.0.0.1 all
'''
DUMP = ALL_PARTS


def check(r):
    scale = float(open(os.path.join(r.dir, "scale")).read())
    # The fetch alone takes about 18 s on the reference guest; the reboot's stages are scaled too.
    whole_update_check(r, FLASH, work=90, delays=tuple(scale * s for s in (6, 2, 1)),
                       tolerance=0.2 if scale < 1 else 0.6)
    r.expect("err:-5" not in r.console, "no stall: %r" % r.console[-1500:])
    log = open(os.path.join(r.dir, "tftpd.log")).read()
    sent = re.search(r"sent Program\.bin \((\d+) bytes.*\) in ([\d.]+) s", log)
    if r.expect(sent is not None, "the server sent the package: %r" % log):
        # The fetch outlasted the watch's stall limit, in pauses shorter than it.
        r.expect(float(sent.group(2)) > 1.5 * 601 * scale,
                 "the fetch took %s s, the stall limit is %.1f s" % (sent.group(2), 601 * scale))
        r.expect(int(sent.group(1)) > 20 * 40960, "the package came in more than 20 pieces")
