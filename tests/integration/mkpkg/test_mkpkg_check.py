"""mkpkg check against the recorder's own decision: for each package and
device state of a table, "update -local DIR all -check" in the private root
(the fetch suites' isolated.sh) and "mkpkg check" on the host side give the
same exit status and the same verdict lines. In a build with package keys
the fleet's keys go to mkpkg check as --key, and the signature cases are
refused by both. Beside them, update-progress next to real runs in the same
private root."""
import os
import shutil
import subprocess
import sys
import unittest

from fetch_support import MKPKG, UPDATE, clean_tmp, prepare_device, read, standin_calls, tool_env, update, write

KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sign", "keys")
# The build's package keys (";"-separated), empty for an unkeyed fleet.
FLEET_KEYS = [k for k in os.environ.get("MKPKG_FLEET_KEYS", "").split(";") if k]
BOARD = "Unknown"  # the board type where the recorder's board file is missing
# The tool built for other boards: "4=PATH,11=PATH,".
BOARD_BINS = dict(e.split("=", 1) for e in os.environ.get("UPDATE_BOARD_BINS", "").split(",") if e)


def key(name):
    return os.path.join(KEYS, "test-only-%s.pem" % name)


def mkpkg(*args):
    return subprocess.run([MKPKG] + list(args), capture_output=True, text=True, timeout=60)


def arm_elf(body):
    return b"\x7fELF\x01\x01\x01" + bytes(9) + (2).to_bytes(2, "little") + (40).to_bytes(2, "little") + \
        bytes(32) + body


def flip_last(path):
    data = bytearray(read(path, "rb"))
    data[-1] ^= 1
    write(path, bytes(data))


def grow_entry(path, index, by):
    """The entry's length grown past the end of the file."""
    data = bytearray(read(path, "rb"))
    at = 2052 + 144 * index + 128
    data[at:at + 4] = (int.from_bytes(data[at:at + 4], "little") + by).to_bytes(4, "little")
    write(path, bytes(data))


def set_flash_offset(path, index, offset):
    """The entry's FlashOffset changed in the head, which no CRC covers."""
    data = bytearray(read(path, "rb"))
    at = 2052 + 144 * index + 136
    data[at:at + 4] = offset.to_bytes(4, "little")
    write(path, bytes(data))


def run_board(board, *args):
    """The tool built for the board; (status as its int result, console output)."""
    done = subprocess.run([BOARD_BINS[board]] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=150, env=tool_env())
    out = done.stdout.decode(errors="replace")
    if "Sanitizer" in out or "runtime error:" in out:
        raise AssertionError("sanitizer report:\n" + out)
    return (done.returncode - 256 if done.returncode > 127 else done.returncode), out


def openssl_sign(name):
    return lambda p: subprocess.run(["openssl", "dgst", "-sha256", "-sign", key(name), "-out", p + ".sig", p],
                                    check=True)


SIGNED = openssl_sign("ec.key")
KEYED = bool(FLEET_KEYS)
MEANING = {0: "would install", 252: "CRC mismatch", 253: "board not in the list", 254: "not newer", 255: "refused"}
# name, device PUB, create options, change after create, status unkeyed, status keyed
CASES = [
    ("newer", "A1001P01", [], SIGNED, 0, 0),
    ("same", "A1001P02", [], SIGNED, 254, 254),
    ("older", "A1001P05", [], SIGNED, 254, 254),
    ("other generation", "B0720P01", [], SIGNED, 254, 254),
    ("device version unreadable", "P3", [], SIGNED, 254, 254),
    ("board not in the list", "A1001P01", ["--compat", "NVR8$NVR9"], SIGNED, 253, 253),
    ("bad CRC", "A1001P01", [], lambda p: (flip_last(p), SIGNED(p)), 252, 252),
    ("no CRC token", "A1001P01", ["--no-crc"], SIGNED, 252, 252),
    ("unfit kernel", "A1001P01", ["--kernel", "big", "--allow-oversize"], SIGNED, 255, 255),
    ("entry past the end", "A1001P01", [], lambda p: (grow_entry(p, 4, 100), SIGNED(p)), 255, 255),
    ("with its own tool", "A1001P01", ["--tool", "tool"], SIGNED, 0, 0),
    ("unsigned", "A1001P01", [], None, 0, 255),
    ("other key", "A1001P01", [], openssl_sign("other.key"), 0, 255),
    ("signed after a change", "A1001P01", [], lambda p: (SIGNED(p), flip_last(p)), 252, 255),
]


class CheckAgreesWithTheRecorder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        prepare_device()
        cls.images = "/tmp/check-images"
        os.makedirs(cls.images, exist_ok=True)
        write(cls.images + "/program", bytes((i * 31) % 256 for i in range(50000)))
        write(cls.images + "/big", b"k" * 9000000)
        write(cls.images + "/tool", arm_elf(b"tool" * 100))

    def test_same_status_and_verdict_as_update_check(self):
        seen = set()
        for name, device_pub, options, change, unkeyed, keyed in CASES:
            with self.subTest(case=name):
                clean_tmp()
                directory = "/tmp/check/" + name.replace(" ", "_")
                shutil.rmtree(directory, ignore_errors=True)
                os.makedirs(directory)
                package = directory + "/Program.bin"
                opts = [os.path.join(self.images, o) if o in ("big", "tool") else o for o in options]
                if "--compat" not in opts:
                    opts += ["--compat", "NVR8$" + BOARD]
                r = mkpkg("create", "-o", package, "--pub", "A1001P02", "--program", self.images + "/program", *opts)
                self.assertEqual(r.returncode, 0, r.stderr)
                if change is not None:
                    change(package)
                write("/program/.version", "PUB:%s\nNEW:%s\nINN:INNER1\nBUILD:2026-01-02 03:04:05\n"
                      % (device_pub, device_pub))
                before = read(package, "rb")
                rc, out = update("-local", directory, "all", "-check")
                expected = keyed if KEYED else unkeyed
                self.assertEqual(rc & 0xFF, expected, out)
                keys = [a for k in FLEET_KEYS for a in ("--key", k)]
                r = mkpkg("check", "--device-pub", device_pub, "--device-inner", "INNER1", "--board-type", BOARD,
                          *keys, package)
                self.assertAgrees(r, out, expected)
                # mkpkg's own lines say so.
                lines = r.stdout.splitlines()
                own = [line for line in lines[:-1] if line.startswith("mkpkg check: ")]
                if name == "device version unreadable":
                    self.assertEqual(own, ['mkpkg check: the device version "%s" (--device-pub) cannot be parsed '
                                           'as a version; the recorder answers:' % device_pub])
                    self.assertEqual(lines[0], own[0])
                else:
                    self.assertEqual(own, [])
                seen.add(expected)
                # The dry-run changed nothing.
                if os.path.exists(package):
                    self.assertEqual(read(package, "rb"), before)
        self.assertEqual(seen, {0, 252, 253, 254, 255})

    def assertAgrees(self, r, out, expected):
        """mkpkg check's status, and every verdict line it prints printed by the recorder, in order."""
        self.assertEqual((r.returncode, r.stderr), (expected, ""), r.stdout)
        lines = r.stdout.splitlines()
        at = 0
        for line in lines[:-1]:
            if line.startswith("mkpkg check: "):
                continue  # mkpkg's own
            found = out.find(line + "\n", at)
            self.assertGreaterEqual(found, 0, "%r not in the recorder's output:\n%s" % (line, out))
            at = found + len(line)
        self.assertEqual(lines[-1], "mkpkg check: status %d, %s" % (expected, MEANING[expected]))
        if expected != 0:
            self.assertEqual(lines[-2], "load or update failed!err:%d" % (expected - 256))

    # Boards that write at the entry's flash offset: the kernel entry (index 3) against its slot,
    # the NOR board 4's [0xb0000, 0x200000) and the eMMC board 11's [0xcc0000, 0x14c0000).
    # board, what, flash offset, image length, refused
    PLACES = [
        (4, "offset before the slot (the flipped bit)", 0x30000, 0x1001, True),
        (4, "offset past its end", 0x200000, 0x1001, True),
        (4, "length crossing the end", 0x1ff000, 0x1001, True),
        (4, "inside and fitting", 0xc0000, 0x1001, False),
        (4, "the exact slot", 0xb0000, 0x150000, False),
        (11, "offset before the slot", 0xc0000, 0x1001, True),
        (11, "offset past its end", 0x14c0000, 0x1001, True),
        (11, "length crossing the end", 0x14bf000, 0x1001, True),
        (11, "inside and fitting", 0xd00000, 0x1001, False),
        (11, "the exact slot", 0xcc0000, 0x800000, False),
    ]

    def test_entries_outside_their_partition_agree(self):
        if KEYED:
            self.skipTest("the placement cases are unsigned packages")
        write("/program/.version", "PUB:A1001P01\nNEW:A1001P01\nINN:INNER1\nBUILD:2026-01-02 03:04:05\n")
        for board, what, flash, length, refused in self.PLACES:
            with self.subTest(board=board, case=what):
                if str(board) not in BOARD_BINS:
                    self.skipTest("no tool built for board %d" % board)
                clean_tmp()
                directory = "/tmp/place/%d" % board
                shutil.rmtree(directory, ignore_errors=True)
                os.makedirs(directory)
                package = directory + "/Program.bin"
                write(directory + "/kernel.img", bytes((i * 13) % 256 for i in range(length)))
                r = mkpkg("create", "-o", package, "--board", str(board), "--pub", "A1001P02", "--compat",
                          "NVR8$" + BOARD, "--kernel", directory + "/kernel.img")
                self.assertEqual(r.returncode, 0, r.stderr)
                os.unlink(directory + "/kernel.img")
                set_flash_offset(package, 3, flash)
                expected = 255 if refused else 0
                rc, out = run_board(str(board), "-local", directory, "all", "-check")
                self.assertEqual(rc & 0xFF, expected, out)
                fault = "sub image uImage.bin: %d bytes at flash offset 0x%x lie outside partition" % (length, flash)
                self.assertEqual(fault in out, refused, out)
                r = mkpkg("check", "--device-pub", "A1001P01", "--device-inner", "INNER1", "--board-type", BOARD,
                          "--board", str(board), package)
                self.assertAgrees(r, out, expected)
                if refused:
                    # The real run refuses it in the same step, before anything on the device is touched.
                    rc, out = run_board(str(board), "-local", directory, "all")
                    self.assertEqual(rc & 0xFF, 255, out)
                    self.assertIn(fault, out)
                    self.assertIn("check update valid failed.", out)
                    self.assertNotIn("Begin write flash", out)
                    self.assertFalse(os.path.exists("/tmp/busybox"), "the writer's tool copy was made")
                    self.assertEqual(standin_calls(), [], "the services were stopped")
                shutil.rmtree(directory)

    def test_check_usage(self):
        r = mkpkg("check", "/tmp/none")
        self.assertEqual(r.returncode, 1)
        self.assertIn("check wants --device-pub VERSION and exactly one package file", r.stderr)
        r = mkpkg("check", "--device-pub", "A1001P01", "--key", key("rsa1024.pub"), "/tmp/none")
        self.assertEqual((r.returncode, r.stderr), (1, "mkpkg: %s: RSA key shorter than 2048 bits\n" % key("rsa1024.pub")))


class ProgressView(unittest.TestCase):
    """update-progress (a copy of the tool under that name) beside real runs
    in the private root: a failed installation ends it with 101, --once
    reports a package left in /tmp, a symbolic link is refused."""

    VIEW = "/tmp/bin/update-progress"

    @classmethod
    def setUpClass(cls):
        prepare_device()
        os.makedirs("/tmp/bin", exist_ok=True)
        shutil.copy(UPDATE, cls.VIEW)

    def test_view_follows_a_failed_run(self):
        clean_tmp()
        os.makedirs("/tmp/bad", exist_ok=True)
        write("/tmp/bad/p.img", b"p" * 5000)
        r = mkpkg("create", "-o", "/tmp/bad/Program.bin", "--pub", "A1001P09", "--compat", BOARD,
                  "--program", "/tmp/bad/p.img", "--crc-text", "12345")
        self.assertEqual(r.returncode, 0, r.stderr)
        SIGNED("/tmp/bad/Program.bin")  # a keyed build then gets as far as the CRC
        with subprocess.Popen([self.VIEW], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) as view:
            try:
                rc, out = update("-local", "/tmp/bad", "all")
                self.assertEqual(rc, -4, out)
                text, _ = view.communicate(timeout=60)
            finally:
                view.kill()
        lines = text.splitlines()
        self.assertEqual(lines[:2], ["update-progress: waiting for an update to run",
                                     "update-progress: an update is running"])
        self.assertEqual(lines[-1], "update-progress: the update ended: failed (101)")
        self.assertEqual(view.returncode, 1)

    def test_once_reports_a_package_left(self):
        clean_tmp()
        write("/tmp/left.img", b"x" * 3000)
        self.assertEqual(mkpkg("create", "-o", "/tmp/Program.bin", "--inner", "LEFT1", "--pub", "A1001P09",
                               "--compat", BOARD, "--program", "/tmp/left.img").returncode, 0)
        write("/var/runtime/log/update_record.log", "Previous Verion: OLD\nUpgraded Verion: NEW\nsome date\n")
        r = subprocess.run([self.VIEW, "--once"], capture_output=True, text=True, timeout=30, env=tool_env())
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        size = os.path.getsize("/tmp/Program.bin")
        self.assertEqual(r.stdout, "Installed: PUB A1001P01, NEW N1, INN INNER1, built 2026-01-02 03:04:05\n"
                                   "Update running: no\nProgress file: none\nLast update record:\n"
                                   "  Previous Verion: OLD\n  Upgraded Verion: NEW\n  some date\n"
                                   "Package left: /tmp/Program.bin, %d bytes, version A1001P09 (inner LEFT1)\n"
                                   "  not a download of this tool's: the next -mycloud run fetches anew\n" % size)
        os.unlink("/tmp/Program.bin")
        os.unlink("/var/runtime/log/update_record.log")

    def test_symbolic_link_is_refused(self):
        os.makedirs("/tmp/link", exist_ok=True)
        if not os.path.lexists("/tmp/link/update-progress"):
            os.symlink(UPDATE, "/tmp/link/update-progress")
        r = subprocess.run(["/tmp/link/update-progress", "--once"], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertIn("make update-progress a hard link or a copy", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
