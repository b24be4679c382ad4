"""Self-test: a reboot whose first stage comes after 20 s instead of 6 s is caught by the reboot check's upper bound (6 s and the run's own work, stretched by the guest's speed: well below 20 s on any guest that keeps its limits)."""
import reboot_record as base

GUESTS = ("x86", "arm-full")
SCRIPT = base.SCRIPT.replace("emu-reboot-test", "emu-reboot-test 20 2 1")
check = base.check
EXPECT_CHECK_FAILURES = ["first SIGTERM after 20."]
