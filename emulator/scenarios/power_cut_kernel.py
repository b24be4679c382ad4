"""Power cuts during a whole update (kernel erase, kernel write), then the same update again from the same package: it completes and every partition holds the package byte for byte. EMU_POWER_CUTS=full cuts at every delay of each phase (scripts/power-cut.sh)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_lib"))
import power  # noqa: E402

# The cuts and recoveries wait through the tool's sleeps: shortened by the time scale in a build
# with test hooks, whole in the device build on the ARM guest.
GUESTS = ("x86", "arm-full")

power.define(globals(), ('kernel erase', 'kernel write',))
