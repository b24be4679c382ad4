"""The demo's summary of the partitions written, on made-up results: it
compares what the scenario's check compares (a sub-image that nandwrite -o
wrote by its pages) and says that a partition matches only when the check
agrees.

  python3 -m unittest emulator/harness/test_demo_report.py
"""
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import emu  # noqa: E402
from scenario import PAGE, Result, part_size, records_data  # noqa: E402

DEMO_DIR = os.path.join(HERE, "..", "demo")
SPARE_WRITTEN = ("mtd5", "mtd6")


def write_case(case, dumps, spare):
    """A finished demo run: the dumps (partition: bytes) and a nandwrite -o call for each
    partition in spare, ended before the dumps were taken."""
    flash = os.path.join(case, "result", "flash")
    os.makedirs(flash)
    for part, data in dumps.items():
        with open(os.path.join(flash, part + ".bin"), "wb") as f:
            f.write(data)
        with open(os.path.join(flash, part + ".meta"), "w") as f:
            f.write("size=%d\ngood=%d\nbad=\n" % (part_size(part), part_size(part)))
    with open(os.path.join(flash, "dumped_ns"), "w") as f:
        f.write("%d\n" % 10 ** 12)
    for seq, part in enumerate(spare, 1):
        call = os.path.join(case, "result", "calls", "%05d" % seq)
        os.makedirs(call)
        # As the stand-in records them: the name without a line end, the rest as lines.
        for name, text in (("name", "nandwrite"), ("status", "0\n"), ("mode", "oob /dev/%s\n" % part),
                           ("time", "%d\n" % (10 ** 9 * seq)), ("end_time", "%d\n" % (10 ** 9 * seq + 1))):
            with open(os.path.join(call, name), "w") as f:
                f.write(text)
        with open(os.path.join(call, "argv"), "wb") as f:
            f.write(b"nandwrite\0-o\0/dev/" + part.encode() + b"\0")
    with open(os.path.join(case, "result", "status"), "w") as f:
        f.write("0\n")


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


class DemoReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = tempfile.mkdtemp(prefix="demo-report-")
        subprocess.run([sys.executable, os.path.join(DEMO_DIR, "sample.py"), cls.demo], check=True)
        os.environ["EMU_DEMO_DIR"] = cls.demo
        cls.scenario = emu.load_scenario(os.path.join(DEMO_DIR, "tftp_all.py"))
        cls.images = {}
        for part, _, image in cls.scenario.module.WRITES:
            with open(os.path.join(cls.demo, image), "rb") as f:
                cls.images[part] = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.demo)

    def summary(self, dumps, spare):
        """The report's verdict per partition, and whether the check's flash comparison passed."""
        case = tempfile.mkdtemp(prefix="demo-case-")
        self.addCleanup(shutil.rmtree, case)
        write_case(case, dumps, spare)
        out = io.StringIO()
        self.scenario.report_to(case, out)
        verdicts = dict(re.findall(r"^   (mtd\d) +\S+ +\d+ bytes into +\d+: (.*)$", out.getvalue(), re.M))
        r = Result(case)
        checked = {part: r.expect_flash(part, self.images[part]) for part in dumps}
        return verdicts, checked

    def test_each_verdict_agrees_with_the_check(self):
        pages = {p: records_data(img) if p in SPARE_WRITTEN else img for p, img in self.images.items()}
        matches = "matches byte for byte, rest of the partition erased"
        by_pages = matches + " (its pages; the tool's read-back checks the spare areas)"
        # The second record's page starts at 0x800 of the pages and 0x840 of the image.
        cases = [
            ("written with spare areas, pages dumped", pages, SPARE_WRITTEN,
             {"mtd4": matches, "mtd5": by_pages, "mtd6": by_pages}),
            ("a page byte changed", dict(pages, mtd5=flipped(pages["mtd5"], PAGE + 5)), SPARE_WRITTEN,
             {"mtd5": "DOES NOT match (first difference at byte 0x805) (its pages; the tool's read-back checks"
                      " the spare areas)"}),
            ("spare areas in the dump", dict(pages, mtd6=self.images["mtd6"]), SPARE_WRITTEN,
             {"mtd6": "DOES NOT match (first difference at byte 0x%x) (its pages; the tool's read-back"
                      " checks the spare areas)" % PAGE}),
            ("written without spare areas", self.images, (), {"mtd5": matches, "mtd6": matches}),
            ("pages of an image written without them", pages, ("mtd6",),
             {"mtd5": "DOES NOT match (first difference at byte 0x%x)" % PAGE}),
            ("the rest not erased", dict(pages, mtd4=self.images["mtd4"] + b"\0"), SPARE_WRITTEN,
             {"mtd4": "matches, but the rest of the partition is not erased"}),
        ]
        for name, dumps, spare, expected in cases:
            with self.subTest(name):
                verdicts, checked = self.summary(dumps, spare)
                self.assertEqual(sorted(verdicts), ["mtd4", "mtd5", "mtd6"])
                for part, text in expected.items():
                    self.assertEqual(verdicts[part], text)
                for part, verdict in verdicts.items():
                    self.assertEqual(verdict.startswith("matches byte for byte"), checked[part], part)


if __name__ == "__main__":
    unittest.main()
