"""The executable as the recorder takes it: one static 32-bit ARM program
(in a cross build), small when stripped, linked with the lean libcurl over
mbed TLS (in a static build), whose informational commands and applets run
under the emulator."""
import os
import re
import shlex
import subprocess
import tempfile
import unittest

from isolation import require_root, run_isolated

UPDATE = os.environ["UPDATE_BIN"]
PROBE = os.environ["UPDATE_HTTPS_PROBE"]
EMULATOR = shlex.split(os.environ.get("UPDATE_EMULATOR", ""))
STATIC = os.environ.get("UPDATE_STATIC") == "1"
CROSS = os.environ.get("UPDATE_CROSS") == "1"
STRIP = os.environ.get("UPDATE_STRIP") or "strip"
WORK_PARENT = os.environ["UPDATE_TEST_WORK"]

USAGE_HEAD = "Update v2.01\nupdate software of device.\n\n"
STRIPPED_LIMIT = 2 * 1024 * 1024

# The mbed TLS release the static builds are pinned to.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "versions.sh")) as f:
    MBEDTLS_VERSION = re.search(r"^mbedtls_upstream=(\S+)", f.read(), re.M).group(1)

# What the lean libcurl may report: HTTP(S) over mbed TLS and nothing optional.
LEAN_PROTOCOLS = ["http", "https"]
LEAN_FEATURES = {"IPv6", "SSL", "AsynchDNS", "Largefile", "threadsafe"}


def run(argv, timeout=60):
    return subprocess.run(EMULATOR + list(argv), capture_output=True, text=True, timeout=timeout)


class Binary(unittest.TestCase):
    @unittest.skipUnless(CROSS, "cross build only")
    def test_static_arm_executables(self):
        for path in (UPDATE, PROBE):
            with self.subTest(path=os.path.basename(path)):
                out = subprocess.run(["file", "-b", path], capture_output=True, text=True, check=True).stdout
                self.assertTrue(out.startswith("ELF 32-bit LSB executable, ARM, EABI5"), out)
                self.assertIn("statically linked", out)

    @unittest.skipUnless(STATIC, "static build only")
    def test_static_executable(self):
        out = subprocess.run(["file", "-b", UPDATE], capture_output=True, text=True, check=True).stdout
        self.assertIn("statically linked", out)

    @unittest.skipUnless(CROSS, "cross build only")
    def test_stripped_size_fits(self):
        os.makedirs(WORK_PARENT, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=WORK_PARENT) as tmp:
            stripped = os.path.join(tmp, "update")
            subprocess.run([STRIP, "-o", stripped, UPDATE], check=True)
            size = os.path.getsize(stripped)
        self.assertLessEqual(size, STRIPPED_LIMIT, "stripped executable is %d bytes" % size)

    @unittest.skipUnless(STATIC, "static build only")
    def test_lean_libcurl_over_mbedtls(self):
        out = run([PROBE, "--build"]).stdout.splitlines()
        fields = [line.split(" ", 1) for line in out]
        ssl = [v for k, v in fields if k == "ssl"]
        self.assertEqual(len(ssl), 1, out)
        self.assertEqual(ssl[0], "mbedTLS/" + MBEDTLS_VERSION)
        self.assertEqual([v for k, v in fields if k == "protocol"], LEAN_PROTOCOLS)
        features = {v for k, v in fields if k == "feature"}
        self.assertLessEqual(features, LEAN_FEATURES)
        self.assertIn("SSL", features)
        self.assertEqual([v for k, v in fields if k == "lib"], [])


    @unittest.skipUnless(STATIC, "static build only")
    def test_pinned_mbedtls_only(self):
        # The version report names the pinned release, which the executable
        # carries as text; in a cross build its linker map shows every mbed
        # TLS object coming from the lean build, none from a system archive.
        r = run([UPDATE, "-v"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "TLS library: Mbed TLS " + MBEDTLS_VERSION)
        with open(UPDATE, "rb") as f:
            self.assertTrue(b"Mbed TLS " + MBEDTLS_VERSION.encode() in f.read(), "no version text in " + UPDATE)
        if CROSS:
            with open(UPDATE + ".map") as f:
                archives = set(re.findall(r"^(\S*/libmbed(?:tls|x509|crypto)\.a)\(", f.read(), re.M))
            self.assertEqual({os.path.basename(a) for a in archives},
                             {"libmbedtls.a", "libmbedx509.a", "libmbedcrypto.a"}, archives)
            for archive in archives:
                self.assertIn("/build/deps/mbedtls-arm-linux-gnueabihf/lib/", archive)


class Commands(unittest.TestCase):
    def test_informational_commands(self):
        # argv, exit status, stdout begins with the usage text
        cases = [
            (["-h"], 0, True),
            (["-help"], 0, True),
            ([], 255, True),
            (["-v"], 0, False),
            (["-i"], 0, False),
            (["update", "-v"], 0, False),
        ]
        for args, status, usage in cases:
            with self.subTest(args=args):
                r = run([UPDATE] + args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(r.stdout.startswith(USAGE_HEAD), usage, r.stdout)
                self.assertNotIn("Start update process", r.stdout)

    def test_applets_are_dispatched(self):
        require_root(self)
        # Without operands each applet prints its own usage; with a device
        # that does not exist inside the private /tmp it fails with status 1.
        for applet, usage in (("flashcp", "Usage: flashcp "), ("flash_eraseall", "Usage: flash_eraseall ")):
            with self.subTest(applet=applet):
                r = run([UPDATE, applet])
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertTrue((r.stdout + r.stderr).startswith(usage), r.stdout + r.stderr)
                self.assertNotIn("Update v2.01", r.stdout)
        cases = [
            ("flashcp", ["/tmp/image.bin", "/tmp/no-such-mtd"]),
            ("flash_eraseall", ["/tmp/no-such-mtd"]),
        ]
        for applet, args in cases:
            with self.subTest(applet=applet, args=args):
                r = run_isolated(EMULATOR + [UPDATE, applet] + args, setup="touch /tmp/image.bin")
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("update: can't open '/tmp/no-such-mtd'", r.stderr)
                self.assertNotIn("Update v2.01", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
