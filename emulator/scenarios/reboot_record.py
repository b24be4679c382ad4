"""A program that reboots like the tool (three SIGTERMs to process 1, 6, 2 and 1 s apart, then "r" to /proc/rmc/test) is recorded by init, and the guest goes on."""

GUESTS = ("x86", "arm")
SCRIPT = "emu_run emu-reboot-test\necho still here > /tmp/after"


def check(r):
    r.expect_status(0)
    r.expect_reboot((6, 2, 1))
    r.expect_equal("guest went on after the reset", r.file("/tmp/after"), b"still here\n")
