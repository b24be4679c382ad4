"""The package builder's command line: packages made from sub-image files,
shown back, and the refusals a script sees."""
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

MKPKG = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("MKPKG_BIN", "mkpkg")


def mpeg2_crc(data):
    """CRC-32/MPEG-2, written out bit by bit, as an independent reference."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


def mkpkg(*args):
    return subprocess.run([MKPKG] + list(args), capture_output=True, text=True, timeout=30)


class MkpkgCli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def image(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def test_create_lays_out_head_and_payload(self):
        kernel = bytes(range(256)) * 3
        program = zlib.compress(b"program" * 1000)
        tool = b"\x7fELF tool"
        out = self.path("Program.bin")
        r = mkpkg("create", "-o", out, "--inner", "INN9", "--second", "two", "--pub", "A1001P09",
                  "--compat", "NVR8$NVR9", "--compat", "NVR10", "--kernel", self.image("uImage", kernel),
                  "--program", self.image("prog.img", program), "--tool", self.image("update", tool),
                  "--name", "program=Program", "--flash", "tool=0x20")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        data = open(out, "rb").read()
        payload = kernel + program + tool
        self.assertEqual(len(data), 4096 + len(payload))
        self.assertEqual(data[4096:], payload)
        head = data[:256].rstrip(b"\0").decode()
        self.assertEqual(head, "INN9$two$A1001P09$%d" % signed(mpeg2_crc(payload)))
        self.assertEqual(data[256:2048].rstrip(b"\0"), b"NVR8$NVR9$NVR10")
        self.assertEqual(int.from_bytes(data[2048:2052], "little"), 9)

        def entry(i):
            e = data[2052 + 144 * i: 2052 + 144 * (i + 1)]
            fields = [int.from_bytes(e[128 + 4 * k:132 + 4 * k], "little") for k in range(4)]
            return [e[:128].rstrip(b"\0").decode()] + fields

        self.assertEqual(entry(3), ["uImage", len(kernel), 4096, 0xd40000, 0])
        self.assertEqual(entry(4), ["Program", len(program), 4096 + len(kernel), 0x1ec0000, 0])
        self.assertEqual(entry(8), ["update", len(tool), 4096 + len(kernel) + len(program), 0x20, 0])
        for absent in (0, 1, 2, 5, 6, 7):
            self.assertEqual(entry(absent), ["", 0, 0, 0, 0])

        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("  inner version:  INN9\n  second token:   two\n  public version: A1001P09\n", r.stdout)
        self.assertIn("Compatibility list (3 names): NVR8$NVR9$NVR10\n", r.stdout)
        self.assertIn("sub image count 9\n", r.stdout)
        self.assertIn("matches the record", r.stdout)

        with open(out, "r+b") as f:
            f.seek(len(data) - 1)
            f.write(bytes([data[-1] ^ 1]))
        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("does NOT match the record", r.stdout)

    def test_empty_payload_and_written_crc_texts(self):
        out = self.path("Program.bin")
        for extra, token in (([], "$-1"), (["--crc-text", "4294967295"], "$4294967295"), (["--no-crc"], "")):
            with self.subTest(extra=extra):
                r = mkpkg("create", "-o", out, "--pub", "P", "--compat", "B", "--count", "1", *extra)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                data = open(out, "rb").read()
                self.assertEqual(len(data), 4096)
                self.assertEqual(data[:256].rstrip(b"\0").decode(), "$$P" + token)

    def test_refusals_name_the_problem(self):
        img = self.image("img", b"x")
        out = self.path("Program.bin")
        base = ["create", "-o", out, "--pub", "P", "--compat", "B"]
        cases = [
            (["--entry", "14=" + img], "mkpkg: entry 14 does not fit the head: it holds entries 0 to 13\n"),
            (["--kernel", img, "--entry", "3=" + img], "mkpkg: two sub-images at entry 3\n"),
            (["--kernel", img, "--inner", "I" * 129],
             "mkpkg: inner version is 129 characters; the tool keeps at most 128\n"),
            (["--kernel", img, "--compat", "ABCDEFGHIJKLMNOPQRST"],
             'mkpkg: board type "ABCDEFGHIJKLMNOPQRST" is longer than the 19 characters the tool compares\n'),
            (["--kernel", img, "--compat", "$".join("B%d" % i for i in range(64))],
             "mkpkg: compatibility list has 65 names; the tool examines only 64\n"),
            (["--kernel", img, "--flash", "kernel=-1"], "mkpkg: --flash: not a 32-bit offset: -1\n"),
            (["--kernel", img, "--name", "uboot=U"], "mkpkg: --name: no sub-image at entry 0 (uboot)\n"),
            (["--board", "9", "--activex", img], "mkpkg: --activex: the board has no activex partition\n"),
            (["--board", "12", "--kernel", img], "mkpkg: no board profile 12\n"),
            ([], "mkpkg: no sub-image given\n"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra[:2]):
                r = mkpkg(*(base + extra))
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, message)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(out + ".partial"))

    def test_images_that_do_not_fit_their_partition(self):
        # Board 8: kernel partition /dev/mtd4 of 8 MiB, boot loader /dev/mtd1 of 768 KiB.
        out = self.path("Program.bin")
        base = ["create", "-o", out, "--pub", "P", "--compat", "B"]
        exact = self.image("exact", b"\x5a" * 0x800000)
        over = self.image("over", b"\x5a" * 9000000)
        self.assertEqual(mkpkg(*(base + ["--kernel", exact])).returncode, 0)
        self.assertEqual(mkpkg("show", out).returncode, 0)
        os.unlink(out)
        for kind, path, message in (
                ("--kernel", over, "9000000 bytes do not fit partition /dev/mtd4 of 8388608 bytes"),
                ("--uboot", self.image("ub", b"u" * 0xc0001), "786433 bytes do not fit partition /dev/mtd1 of 786432 bytes"),
                ("--entry", "3=" + over, "9000000 bytes do not fit partition /dev/mtd4 of 8388608 bytes")):
            with self.subTest(kind=kind):
                r = mkpkg(*(base + [kind, path]))
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))
        # The configuration is only cleared on the device, and the tool entry is no partition's.
        self.assertEqual(mkpkg(*(base + ["--config", over, "--tool", over])).returncode, 0)
        os.unlink(out)

        # A fixture the tool refuses is kept on request, and show flags it.
        self.assertEqual(mkpkg(*(base + ["--kernel", over, "--allow-oversize"])).returncode, 0)
        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("(larger than its partition)", r.stdout)
        self.assertIn("refused by the tool: sub image uImage.bin: 9000000 bytes do not fit partition /dev/mtd4 "
                      "of 8388608 bytes", r.stdout)
        self.assertIn("matches the record", r.stdout)

        # An entry whose length reaches past the end of the file.
        small = self.image("small", b"k" * 1000)
        self.assertEqual(mkpkg(*(base + ["--kernel", small])).returncode, 0)
        with open(out, "r+b") as f:
            f.seek(2052 + 3 * 144 + 128)
            f.write((5000).to_bytes(4, "little"))
        r = mkpkg("show", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("(runs past the end of the file)", r.stdout)
        self.assertIn("sub image uImage.bin: 5000 bytes at offset 4096 reach past the end of the package "
                      "(5096 bytes)", r.stdout)

    def test_help_and_usage(self):
        r = mkpkg("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Usage: mkpkg create -o FILE"))
        self.assertIn("--kernel FILE", r.stdout)
        self.assertEqual(mkpkg("create", "--help").stdout, r.stdout)
        r = mkpkg("frobnicate")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith('mkpkg: unknown command "frobnicate"\nUsage:'))
        self.assertEqual(mkpkg().returncode, 1)
        self.assertEqual(mkpkg("show").returncode, 1)


KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sign", "keys")


def key(name):
    return os.path.join(KEYS, "test-only-%s.pem" % name)


class MkpkgSignatures(unittest.TestCase):
    """sign, verify and show --key against OpenSSL on the same files."""

    setUp = MkpkgCli.setUp
    path = MkpkgCli.path
    image = MkpkgCli.image

    def package(self):
        out = self.path("Program.bin")
        r = mkpkg("create", "-o", out, "--pub", "A1001P09", "--compat", "NVR8",
                  "--program", self.image("prog.img", b"program" * 3000))
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def openssl_verifies(self, pub, package):
        return subprocess.run(["openssl", "dgst", "-sha256", "-verify", key(pub), "-signature", package + ".sig",
                               package], capture_output=True).returncode == 0

    def test_sign_then_verify_and_show(self):
        for kind in ("ec", "rsa"):
            with self.subTest(key=kind):
                pkg = self.package()
                r = mkpkg("sign", "--key", key(kind + ".key"), pkg)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
                self.assertTrue(self.openssl_verifies(kind + ".pub", pkg))
                self.assertFalse(os.path.exists(pkg + ".sig.partial"))
                r = mkpkg("verify", "--key", key(kind + ".pub"), pkg)
                self.assertEqual((r.returncode, r.stdout),
                                 (0, "Signature: %s.sig valid for %s\n" % (pkg, key(kind + ".pub"))))
                r = mkpkg("show", "--key", key(kind + ".pub"), pkg)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertTrue(r.stdout.endswith("Signature: %s.sig valid for %s\n" % (pkg, key(kind + ".pub"))))
                # Without --key, show is as it was.
                self.assertNotIn("Signature", mkpkg("show", pkg).stdout)

    def test_what_verify_and_show_refuse(self):
        pkg = self.package()
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key("other.key"), "-out", pkg + ".sig", pkg],
                       check=True)
        # command, key, status, output line
        cases = [(("verify",), "ec.pub", 2, "Signature: %s.sig not valid for %s\n" % (pkg, key("ec.pub"))),
                 (("show",), "ec.pub", 2, "Signature: %s.sig not valid for %s\n" % (pkg, key("ec.pub"))),
                 (("verify",), "other.pub", 0, "Signature: %s.sig valid for %s\n" % (pkg, key("other.pub")))]
        for command, pub, status, line in cases:
            with self.subTest(command=command, key=pub):
                r = mkpkg(*command, "--key", key(pub), pkg)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertTrue(r.stdout.endswith(line), r.stdout)
        os.unlink(pkg + ".sig")
        r = mkpkg("verify", "--key", key("ec.pub"), pkg)
        self.assertEqual((r.returncode, r.stdout), (2, "Signature: %s.sig: package signature missing\n" % pkg))
        # Keys the tool would not accept are refused before anything is signed or checked.
        r = mkpkg("verify", "--key", key("rsa1024.pub"), pkg)
        self.assertEqual((r.returncode, r.stderr), (1, "mkpkg: %s: RSA key shorter than 2048 bits\n" % key("rsa1024.pub")))
        r = mkpkg("sign", "--key", key("ec.pub"), pkg)
        self.assertEqual((r.returncode, r.stderr), (1, "mkpkg: %s: not a PEM private key\n" % key("ec.pub")))
        self.assertFalse(os.path.exists(pkg + ".sig"))
        r = mkpkg("sign", pkg)
        self.assertEqual(r.returncode, 1)
        self.assertIn("sign wants --key KEY and exactly one package file", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
