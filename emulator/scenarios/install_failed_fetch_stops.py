"""A whole update by TFTP whose fetch the server holds (no byte more, the client kept waiting) until the run has failed: the watch gives up (-5), the fetch program is ended at once, and after the failure line nothing changes the device: the runtime files stay, no flash tool is copied or run, no partition is written; the reboot follows. Released after the failure line, the server finds no client left to finish the transfer."""
import os

from install_lib.install_common import ALL_PARTS, FILES, PKG_ALL, PRELUDE, TEXTS, expect_partitions, inputs, \
    preloaded

INPUTS = inputs()
FLASH = preloaded(2131)
TIMEOUT = 240
NEEDS_TIME_SCALE = True
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log
echo module > /var/runtime/kept.ko
echo script > /var/runtime/kept.sh
rm -rf /run/emu/tftp-root /run/emu/release
pkg /run/emu/tftp-root/Program.bin ''' + PKG_ALL + r'''
emu_tftpd /run/emu/tftp-root 69 --hold-after 65536 --release /run/emu/release || echo "TFTP server did not start" >&2
# The server goes on once the run has declared its failure: a fetch still running would then complete.
( i=0
  while ! grep -q 'Update failed. System reboot soon' /var/log/update.log 2>/dev/null && [ $i -lt 1800 ]; do
    sleep 0.1; i=$((i + 1))
  done
  emu-now > "$EMU_RESULT/failed_ns"
  touch /run/emu/release ) &
watcher=$!
UPDATE_TEST_TIME_SCALE=$(emu_scaled_time 0.01) emu_run update -tftp 127.0.0.1 all
wait $watcher
# The released transfer ends one way or the other: sent whole, or aborted without its client.
i=0
while ! grep -q 'sent Program.bin\|transfer aborted' "$EMU_RESULT/tftpd.log" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
'''
DUMP = ALL_PARTS
WRITERS = ("nandwrite", "nandwrite_mboot", "ubiupdatevol", "mmcwrite", "flash_tool", "loadtools", "flashcp",
           "flash_eraseall")


def check(r):
    r.expect_status(251)
    r.expect("Update failed. System reboot soon..." in r.console, "the run fails: %r" % r.console[-1500:])
    log = open(os.path.join(r.dir, "tftpd.log")).read()
    r.expect("Program.bin: held at 65536 bytes" in log, "the server held the fetch: %r" % log)
    r.expect("sent Program.bin" not in log, "the fetch was ended before the server went on: %r" % log)
    r.expect(any(m.startswith("the fetch (process ") and m.endswith(" is ended") for m in r.log_messages()),
             "the tool ended its fetch: %r" % r.log_messages()[-12:])
    # Nothing after the failure line: the runtime files stay, no tool, no write.
    for name in ("/var/runtime/kept.ko", "/var/runtime/kept.sh"):
        r.expect(name in r.listing, "%s is kept" % name)
    r.expect("/tmp/busybox" not in r.listing, "no flash tool was copied")
    ran = sorted({c.name for c in r.calls if c.name in WRITERS})
    r.expect_equal("flash programs run", ran, [])
    expect_partitions(r, FLASH, {})
    failed = r._int("failed_ns")
    if r.expect(failed is not None, "the failure line was seen"):
        late = [c.name for c in r.calls if c.start_ns is not None and c.start_ns > failed]
        r.expect_equal("programs started after the failure line", late, [])
    r.expect(bool(r.signals), "the failed run reboots")
