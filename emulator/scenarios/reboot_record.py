"""A program that reboots like the tool (three SIGTERMs to process 1, 6, 2 and 1 s apart, then "r" to /proc/rmc/test) is recorded by init."""

SCRIPT = "emu_run emu-reboot-test"


def check(r):
    r.expect_status(0)
    r.expect_reboot((6, 2, 1))
