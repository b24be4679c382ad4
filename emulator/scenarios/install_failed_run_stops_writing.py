"""A whole update of "all" whose kernel write outlasts the watch (601 polls without progress, 10 ms each with the test-only time scale): the run fails with -5, the worker finishes the kernel, writes nothing after it, and the reboot comes only once the kernel write has ended. Then "all config" whose web control write, the All.bin pass's last, outlasts the watch: the pass ends and the configuration, whose turn comes after the failure, reads back as it was."""
import os

from install_lib.install_common import ALL_PARTS, FILES, KERNEL, PKG_ALL, PRELUDE, PROGRAM, TEXTS, WEB, \
    expect_partitions, expect_run, inputs, preloaded

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2112)
TIMEOUT = 360
NEEDS_TIME_SCALE = True
# The writer of the partition named in /run/emu/hold waits until the watch has given up (a bound
# far above it), then writes.
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /run/emu/real
ln -s "$EMU_BUILD/emu-standin" /run/emu/real/nandwrite
echo mtd4 > /run/emu/hold
cat > /run/emu/nandwrite-hook <<EOF
#!/bin/sh
held=\$(cat /run/emu/hold)
case " \$* " in *" /dev/\$held "*)
  i=0
  while ! grep -q 'Update failed. System reboot soon' /var/log/update.log && [ \$i -lt 600 ]; do sleep 0.5; i=\$((i + 1)); done
  /run/emu/real/nandwrite "\$@"; rc=\$?
  emu-now > "$EMU_RESULT/\$held.done"
  exit \$rc ;;
esac
exec /run/emu/real/nandwrite "\$@"
EOF
chmod 755 /run/emu/nandwrite-hook
rm -f /usr/sbin/nandwrite && cp /run/emu/nandwrite-hook /usr/sbin/nandwrite
pkg /tmp/usb/Program.bin ''' + PKG_ALL + r''' --config "$IMG/config.img"
# The scale stretches with the guest's speed: a slow guest must not reach the watch's
# limit before the kernel write has begun.
UPDATE_TEST_TIME_SCALE=$(emu_scaled_time 0.01) emu_run update -local /tmp/usb all
dump_as kernel $ALL_PARTS
# "all config", the web control (the All.bin pass's last write) held: the configuration's turn
# comes after the failure.
echo mtd6 > /run/emu/hold
: > /var/log/update.log
UPDATE_TEST_TIME_SCALE=$(emu_scaled_time 0.01) runs config update -local /tmp/usb all config
cp /var/log/update.log "$EMU_RESULT/config.log"
rm -f /usr/sbin/nandwrite && ln -s "$EMU_BUILD/emu-standin" /usr/sbin/nandwrite
rm -rf /run/emu/real /run/emu/nandwrite-hook /run/emu/hold
'''
DUMP = ALL_PARTS


def check(r):
    r.expect_status(251)
    r.expect_console_lines(["update uImage......"])
    r.expect("Update failed. System reboot soon..." in r.console, "the run fails")
    r.expect("the update has failed: Program.bin and the later steps are not written\n" in r.console,
             "the worker stops after the kernel: %r" % r.console[-2000:])
    # The kernel whole; program, web control and every other partition as they were.
    expect_partitions(r, FLASH, {"mtd4": KERNEL}, at="kernel")
    done = r._int("mtd4.done") if os.path.exists(os.path.join(r.dir, "mtd4.done")) else None
    if r.expect(done is not None, "the kernel write ended"):
        r.expect(bool(r.signals), "the failed run reboots")
        r.expect(all(t > done for _, t, _ in r.signals),
                 "no termination request before the kernel write ended: %s" % r.reboot_summary())

    # "all config" that fails while the web control is written: the configuration stays as it was.
    # The configuration's pass does not begin: its first step asks.
    not_written = "the update has failed: the preparation is not started"
    expect_run(r, "config", 251, ["update web oem activex & logo......", not_written],
               absent=["loading config...."])
    r.expect(os.path.exists(os.path.join(r.dir, "mtd6.done")), "the web control write ended")
    path = os.path.join(r.dir, "config.log")
    log = open(path, encoding="latin-1").read() if os.path.exists(path) else ""
    r.expect(not_written + "\n" in log and "update Config.bin failed!" in log,
             "the log says the configuration is not written: %r" % log[-1500:])
    expect_partitions(r, FLASH, {"mtd4": KERNEL, "mtd5": PROGRAM, "mtd6": WEB})
