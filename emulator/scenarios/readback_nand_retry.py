"""The NAND writer writes one byte of the kernel wrong on its first call only: the read-back finds it, the partition is erased and written again, the second read-back finds it as written and the whole update succeeds; both attempts are in the log."""
import os
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

rb.define_retry(globals(), "flip-byte")
