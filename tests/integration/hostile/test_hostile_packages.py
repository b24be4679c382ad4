"""Broken and hostile packages through the real executable: `-local DIR all
-check -f` in the private root of hostile_root. Each case gets the tool's
message and result; none may crash, trip a sanitizer or read outside the
file (the address-sanitizer build runs the same table)."""
import concurrent.futures
import os
import unittest

from hostile_root import HostileTest, run_tool
from package_fixture import HEAD_SIZE, crc_mpeg2, entry, package_bytes, signed_text

PKG = "/tmp/pkg/Program.bin"
READ_FAILED = "Read image file failed. BinFile:%s" % PKG
NO_TABLE = "update failed! please try again!"
CRC_FAILED = "update check crc failed."
NOT_VALID = "check update valid failed."


def failed(code):
    return "load or update failed!err:%d" % code


def payload_with_top_bit():
    """A payload whose CRC has the top bit set (its signed text is negative)."""
    for seed in range(256):
        data = bytes((seed + i * 13) % 256 for i in range(2000))
        if crc_mpeg2(data) & 0x80000000:
            return data
    raise AssertionError("no payload found")


PAYLOAD = b"payload!" * 256
GOOD = package_bytes(payload=PAYLOAD, count=14)
TOP = payload_with_top_bit()
TOP_CRC = crc_mpeg2(TOP)
OK = ("sub image count", 0)


def with_count(count, payload=PAYLOAD):
    return package_bytes(payload=payload, count=count)


def names(count, board_at):
    listed = ["B%02d" % i for i in range(count)]
    listed[board_at] = "Unknown"
    return "$".join(listed)


# name: (package bytes, text the console must hold, exit status)
CASES = {
    "empty file": (b"", READ_FAILED, 255),
    "cut inside the version record": (GOOD[:100], READ_FAILED, 255),
    "cut after the version record": (GOOD[:256], READ_FAILED, 255),
    "cut after the compatibility list": (GOOD[:2048], READ_FAILED, 255),
    # A short count read keeps the bytes it got (here the low half of 14).
    "cut inside the count": (GOOD[:2050], CRC_FAILED, 252),
    "cut after the count": (GOOD[:2052], CRC_FAILED, 252),
    "cut inside the table": (GOOD[:2052 + 144 * 7 + 50], CRC_FAILED, 252),
    "cut after the table": (GOOD[:2052 + 144 * 14], CRC_FAILED, 252),
    "cut at the payload": (GOOD[:HEAD_SIZE], CRC_FAILED, 252),
    "cut inside the payload": (GOOD[:HEAD_SIZE + 1000], CRC_FAILED, 252),
    "count 0": (with_count(0), READ_FAILED, 255),
    "count 1": (with_count(1), "sub image count 1", 0),
    "count 14": (with_count(14), "sub image count 14", 0),
    "count 15 (table runs into the payload)": (with_count(15), "sub image count 15", 0),
    "count 2^32-1": (with_count(0xFFFFFFFF), "malloc pstFileStruct failed.\n" + NO_TABLE, 255),
    # Verified before anything is written: the kernel entry (the first kind "all" writes) lies
    # beyond the file.
    "offsets and lengths beyond the file": (
        package_bytes(payload=PAYLOAD, entries={i: entry("x" * 200, 0xFFFFFFFF, 0xFFFFFF00 - i) for i in range(14)}),
        "sub image uImage.bin: 4294967295 bytes at offset 4294967037 reach past the end of the package", 255),
    "version record without NUL": (package_bytes(payload=PAYLOAD, raw_head=b"V" * 256), CRC_FAILED, 252),
    "version record of one long token": (
        package_bytes(payload=PAYLOAD, raw_head=("A" * 200 + "$" + "B" * 55).encode()), CRC_FAILED, 252),
    "compatibility list without NUL": (package_bytes(payload=PAYLOAD, raw_compat=b"Q$" * 896), NOT_VALID, 253),
    "compatibility list of one name without NUL": (
        package_bytes(payload=PAYLOAD, raw_compat=b"Unknown" + b"Z" * 1785), NOT_VALID, 253),
    "board as 64th of 65 names": (package_bytes(payload=PAYLOAD, compat=names(65, 63)), "sub image count", 0),
    "board as 65th of 65 names": (package_bytes(payload=PAYLOAD, compat=names(65, 64)), NOT_VALID, 253),
    "CRC as signed decimal": (package_bytes(payload=TOP), "sub image count", 0),
    "CRC as unsigned decimal": (package_bytes(payload=TOP, crc_text=str(TOP_CRC)), CRC_FAILED, 252),
    "CRC with blanks and sign": (package_bytes(payload=PAYLOAD, crc_text=" \t+" + signed_text(crc_mpeg2(PAYLOAD))),
                                 "sub image count", 0),
    "CRC with trailing text": (package_bytes(payload=PAYLOAD, crc_text=signed_text(crc_mpeg2(PAYLOAD)) + "xyz"),
                               "sub image count", 0),
    "CRC as hexadecimal": (package_bytes(payload=PAYLOAD, crc_text="0x%08X" % crc_mpeg2(PAYLOAD)), CRC_FAILED, 252),
    "CRC beyond 32 bits": (package_bytes(payload=PAYLOAD, crc_text="9" * 31), CRC_FAILED, 252),
    "CRC below -2^31": (package_bytes(payload=PAYLOAD, crc_text="-" + "9" * 30), CRC_FAILED, 252),
    "CRC without digits": (package_bytes(payload=PAYLOAD, crc_text="-"), CRC_FAILED, 252),
    "CRC missing": (package_bytes(payload=PAYLOAD, head="INNER2$x$A1001P02"), CRC_FAILED, 252),
    "CRC token of 40 digits": (package_bytes(payload=PAYLOAD, crc_text="0" * 40 + "1"), CRC_FAILED, 252),
    "empty payload with CRC -1": (package_bytes(payload=b"", crc_text="-1"), "sub image count", 0),
}


class HostilePackages(HostileTest):
    WORK_PREFIX = "hostile-pkg-"

    def test_each_package_gets_its_message_and_result(self):
        paths = {}
        for i, (name, (data, _, _)) in enumerate(CASES.items()):
            paths[name] = os.path.join(self.work, "case%d.bin" % i)
            with open(paths[name], "wb") as f:
                f.write(data)
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            futures = {name: pool.submit(run_tool, ["-local", os.path.dirname(PKG), "all", "-check", "-f"], files={PKG: path})
                       for name, path in paths.items()}
            for name, (data, text, status) in CASES.items():
                with self.subTest(case=name):
                    r, rep = futures[name].result()
                    self.assertNotIn("Sanitizer", r.stdout + r.stderr)
                    self.assertNotIn("runtime error:", r.stdout + r.stderr)
                    self.assertEqual(rep.rc, status, rep.console)
                    # A check, passed or failed, never reboots.
                    self.assertEqual(rep.pid1, [], rep.console)
                    self.assertIn(text, rep.console)
                    if status:
                        self.assertIn(failed(status - 256), rep.console)
                    # Texts of the head are shown as at most their own field.
                    self.assertNotIn("V" * 257, rep.log)
                    self.assertNotIn("Z" * 1786, rep.log)

    def test_hand_over_with_tool_entry_beyond_the_file(self):
        """The package's own tool is run only when its entry lies inside the
        file, as for the installation's hand-over: an offset or a length
        beyond it refuses the request before anything is extracted."""
        tool = b"#!/bin/sh\necho 1 > /tmp/rec/count; printf '%s\\0' \"$0\" \"$@\" > /tmp/rec/argv.1\n"
        body = PAYLOAD + tool
        cases = {
            "offset beyond the file": package_bytes(payload=PAYLOAD, entries={8: entry("update", 100, 1 << 31)}),
            "length beyond the file": package_bytes(payload=body, entries={
                8: entry("update", 0xFFFFFFFF, HEAD_SIZE + len(PAYLOAD))}),
        }
        for name, data in cases.items():
            with self.subTest(case=name):
                path = os.path.join(self.work, "tool.bin")
                with open(path, "wb") as f:
                    f.write(data)
                r, rep = run_tool(["-local", os.path.dirname(PKG), "all", "-w", "-zzz"], files={PKG: path})
                self.assertNotIn("Sanitizer", r.stdout + r.stderr)
                self.assertEqual(rep.rc, 255, rep.console)
                self.assertIn("reach past the end of the package (%d bytes)\nRelocateUpdate failed." % len(data),
                              rep.console)
                self.assertNotIn("Launch update cmd", rep.console)
                self.assertNotIn("/tmp/busybox", rep.files)
                self.assertEqual(rep.pid1, [], rep.console)
                self.assertEqual(rep.argvs, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
