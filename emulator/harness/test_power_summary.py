"""The power-cut scenarios' summary and checks on a made-up result: an
environment copy that was not read back (the scenario was killed in the
middle of the dumps) is reported apart from one that was read back without
its variables.

  python3 -m unittest emulator/harness/test_power_summary.py
"""
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "scenarios", "fault_lib"))

import fault_common as fc  # noqa: E402
import power  # noqa: E402
from scenario import Result, part_size  # noqa: E402

ERASED = b"\xff" * 0x80000


def sealed(part):
    """An environment copy as the tool leaves it: its variables under a valid CRC."""
    body = fc.ENV[part][4:]
    return struct.pack("<I", zlib.crc32(body)) + body


def write_dump(d, part, data, size=None):
    with open(os.path.join(d, part + ".bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(d, part + ".meta"), "w") as f:
        # "good" is the data's own length (or the whole partition): the comparison needs no padding.
        f.write("size=%d\ngood=%d\nbad=\n" % (size or len(data), size or len(data)))


def write_point(base, n, name, delay, after):
    """One cut point whose flash at the cut held the old environment, and
    after the recovery the package's images and, per environment copy, the
    given bytes (None: not read back)."""
    d = os.path.join(base, str(n))
    os.makedirs(d)
    with open(os.path.join(d, "point"), "w") as f:
        f.write("%s|text|%s\n" % (name, delay))
    with open(os.path.join(d, "cut"), "w") as f:
        f.write("cut\n")
    for part in ("mtd2", "mtd7"):
        write_dump(d, "cut-" + part, fc.ENV[part])
    with open(os.path.join(d, "again.status"), "w") as f:
        f.write("0\n")
    for part, img in fc.IMAGES.values():
        write_dump(d, part, power.pages(part, img))
    for part in power.UNTOUCHED:
        write_dump(d, part, fc.BEFORE[part], part_size(part))
    # The recovery's reboot, staged as the time scale makes it, 10 s into the run.
    start = 10 ** 9
    terms = [start + int(1e9 * (10 + s)) for s in (0.3, 0.4, 0.45)]
    with open(os.path.join(d, "again.start_ns"), "w") as f:
        f.write("%d\n" % start)
    with open(os.path.join(d, "again.signals"), "w") as f:
        f.write("".join("signal 15 %d 99\n" % t for t in terms))
    with open(os.path.join(d, "again.resets"), "w") as f:
        f.write("%d 72\n" % (terms[-1] + 10 ** 7))
    for part, data in after.items():
        if data is not None:
            write_dump(d, part, data)


class PowerSummary(unittest.TestCase):
    def run_check(self, points):
        case = tempfile.mkdtemp(prefix="power-summary-")
        self.addCleanup(shutil.rmtree, case)
        base = os.path.join(case, "result", "points")
        with open(os.path.join(case, "points"), "w") as f:
            f.write("".join("%s|text|%s\n" % (name, delay) for name, delay, _ in points))
        for n, (name, delay, after) in enumerate(points, 1):
            write_point(base, n, name, delay, after)
        r = Result(case)
        power.check(r)
        with open(os.path.join(r.dir, "power_summary")) as f:
            return f.read().splitlines(), r.failures

    def test_not_read_back_and_lost_are_told_apart(self):
        cases = [
            # (environment copies after the recovery, summary lines, texts of the failures)
            ({"mtd2": sealed("mtd2"), "mtd7": sealed("mtd7")},
             ["environment variables lost at: none", "environment copies not read back at: none"], []),
            ({"mtd2": sealed("mtd2"), "mtd7": None},
             ["environment variables lost at: none",
              "environment copies not read back at: 1 (boot loader write +0.01 s): mtd7"],
             ["point 1 (boot loader write +0.01 s): mtd7 not read back"]),
            ({"mtd2": sealed("mtd2"), "mtd7": ERASED},
             ["environment variables lost at: 1 (boot loader write +0.01 s): mtd7",
              "environment copies not read back at: none"],
             ["point 1 (boot loader write +0.01 s): mtd7: the environment's CRC does not match its contents"]),
            ({"mtd2": ERASED, "mtd7": None},
             ["environment variables lost at: 1 (boot loader write +0.01 s): mtd2",
              "environment copies not read back at: 1 (boot loader write +0.01 s): mtd7"],
             ["mtd7 not read back", "no environment copy was read back with its variables "
              "(lost: mtd2; not read back: mtd7)"]),
            ({"mtd2": ERASED, "mtd7": ERASED},
             ["environment variables lost at: 1 (boot loader write +0.01 s): mtd2, mtd7",
              "environment copies not read back at: none"],
             ["point 1 (boot loader write +0.01 s): both environment copies lost their variables"]),
        ]
        for after, lines, failures in cases:
            with self.subTest(after={p: "not read back" if d is None else "erased" if d == ERASED else "kept"
                                     for p, d in after.items()}):
                summary, got = self.run_check([("boot loader write", "0.01", after)])
                self.assertEqual(summary[1:3], lines)
                for text in failures:
                    self.assertTrue(any(text in g for g in got), "%r not in %r" % (text, got))
                self.assertEqual(bool(got), bool(failures), got)


if __name__ == "__main__":
    unittest.main()
