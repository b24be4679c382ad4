"""Boot environment re-seal where the environment copy (mtd2) reads back beyond the ECC's reach: the re-seal's message and result, the update reported failed (progress 101) and rebooted, nothing installed."""
import os
import sys

GUESTS = ("x86", "arm-full")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_lib"))
import env_cases  # noqa: E402

env_cases.define(globals(), "env_read")
