"""On a yaffs2 root the NAND writer drops the spare areas of the program partition's image (nandwrite -o) on its first call for it only: the read-back finds the free spare bytes erased, the partition is erased and written again, the second read-back finds pages and spare areas as written and the whole update succeeds; both attempts are in the log."""
import os
import sys

GUESTS = ("x86", "arm")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback_lib import readback_common as rb  # noqa: E402

rb.define_retry(globals(), "drop-oob")
