"""Self-test: a reboot whose second stage comes after 1 s instead of 2 s is caught by the reboot check."""
import reboot_record as base

GUESTS = ("x86", "arm-full")
SCRIPT = base.SCRIPT.replace("emu-reboot-test", "emu-reboot-test 6 1 1")
check = base.check
EXPECT_CHECK_FAILURES = ["SIGTERM 2 came 1."]
