"""A whole update of "all" whose kernel write outlasts the watch (601 polls without progress, 10 ms each with the test-only time scale): the run fails with -5, the worker finishes the kernel, writes nothing after it, and the reboot comes only once the kernel write has ended."""
import os

from install_lib.install_common import ALL_PARTS, FILES, KERNEL, PKG_ALL, PRELUDE, TEXTS, expect_partitions, inputs, \
    preloaded

GUESTS = ("x86", "arm-full")
INPUTS = inputs()
FLASH = preloaded(2112)
TIMEOUT = 360
NEEDS_TIME_SCALE = True
# The kernel's writer waits until the watch has given up (a bound far above it), then writes.
SCRIPT = PRELUDE + r'''
mkdir -p /var/runtime/log /run/emu/real
ln -s "$EMU_BUILD/emu-standin" /run/emu/real/nandwrite
cat > /run/emu/nandwrite-hook <<EOF
#!/bin/sh
case " \$* " in *" /dev/mtd4 "*)
  i=0
  while ! grep -q 'Update failed. System reboot soon' /var/log/update.log && [ \$i -lt 600 ]; do sleep 0.5; i=\$((i + 1)); done
  /run/emu/real/nandwrite "\$@"; rc=\$?
  emu-now > "$EMU_RESULT/kernel.done"
  exit \$rc ;;
esac
exec /run/emu/real/nandwrite "\$@"
EOF
chmod 755 /run/emu/nandwrite-hook
rm -f /usr/sbin/nandwrite && cp /run/emu/nandwrite-hook /usr/sbin/nandwrite
pkg /tmp/usb/Program.bin ''' + PKG_ALL + r'''
# The scale stretches with the guest's speed: a slow guest must not reach the watch's
# limit before the kernel write has begun.
UPDATE_TEST_TIME_SCALE=$(emu_scaled_time 0.01) emu_run update -local /tmp/usb all
rm -f /usr/sbin/nandwrite && ln -s "$EMU_BUILD/emu-standin" /usr/sbin/nandwrite
rm -rf /run/emu/real /run/emu/nandwrite-hook
'''
DUMP = ALL_PARTS


def check(r):
    r.expect_status(251)
    r.expect_console_lines(["update uImage......"])
    r.expect("Update failed. System reboot soon..." in r.console, "the run fails")
    r.expect("the update has failed: Program.bin and the later steps are not written\n" in r.console,
             "the worker stops after the kernel: %r" % r.console[-2000:])
    # The kernel whole; program, web control and every other partition as they were.
    expect_partitions(r, FLASH, {"mtd4": KERNEL})
    done = r._int("kernel.done") if os.path.exists(os.path.join(r.dir, "kernel.done")) else None
    if r.expect(done is not None, "the kernel write ended"):
        r.expect(bool(r.signals), "the failed run reboots")
        r.expect(all(t > done for _, t, _ in r.signals),
                 "no termination request before the kernel write ended: %s" % r.reboot_summary())
