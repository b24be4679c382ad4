"""Self-test: a reboot whose first stage comes 14 s late (times the guest's slowness) instead of after 6 s is caught by the reboot check's upper bound (6 s and the run's own work, stretched by the guest's speed)."""
import reboot_record as base

GUESTS = ("x86", "arm-full")
# The check's allowance above the delay stretches with the guest's speed, so
# the fault does too: well beyond it on any guest.
SCRIPT = base.SCRIPT.replace("emu-reboot-test", "emu-reboot-test $((6 + 14 * EMU_STRETCH_PCT / 100)) 2 1")
check = base.check
EXPECT_CHECK_FAILURES = ["first SIGTERM after "]
