"""Self-test: a reboot with one SIGTERM too few is caught by the reboot check."""
import reboot_record as base

GUESTS = ("x86", "arm-full")
SCRIPT = base.SCRIPT.replace("emu-reboot-test", "emu-reboot-test 6 2")
check = base.check
EXPECT_CHECK_FAILURES = ["signals to process 1: got [15, 15], expected [15, 15, 15]"]
