"""Debian BusyBox's reboot applet (the device's "reboot") asks process 1 by signal and leaves the guest running."""
GUESTS = ("x86", "arm-full")
SCRIPT = r'''emu_run /bin/sh -c 'reboot; echo "reboot=$?"; sleep 2; echo alive'
'''
def check(r):
    r.expect_console_lines(["reboot=0", "alive"])
    r.expect_equal("signals", [s[0] for s in r.signals], [15])
