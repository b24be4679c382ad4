"""Self-test: a reboot whose first stage comes after 9 s instead of 6 s is caught by the reboot check's upper bound."""
import reboot_record as base

GUESTS = ("x86", "arm-full")
SCRIPT = base.SCRIPT.replace("emu-reboot-test", "emu-reboot-test 9 2 1")
check = base.check
EXPECT_CHECK_FAILURES = ["first SIGTERM after 9."]
