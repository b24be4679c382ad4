"""Signed packages in a build with the test keys (EC P-256 and RSA 2048 of
tests/sign/keys): the real executable on every transport of the fetch
suites, inside their isolated namespaces. A package signed by a built-in
key, with OpenSSL or with mkpkg, is checked and installed as before; a
missing signature, one by another key, a truncated one, or one byte of the
package changed anywhere fails the fetch before the head is read: result -1,
the cause on the console, the package removed, no hand-over, and the reboot
of a failed fetch unless -check."""
import hashlib
import os
import shutil
import subprocess
import time
import unittest
from unittest import mock

from fetch_support import (MKPKG, PACKAGE, RATE_FILE, REC_DIR, UPDATE, clean_tmp, ftp_server, http_server, log_text,
                           make_package, read, recorded_runs, self_signed_cert, set_recorder, sigterms, tftp_server,
                           tool_env, update, write)
from test_fetch import CHECK, HOSTILE, FetchCase

KEYS = os.environ.get("SIGNED_KEYS", "")
SIG = PACKAGE + ".sig"
MISSING = "package signature missing"
NO_MATCH = "package signature does not match any built-in key"
VALID = "package signature valid"
# Byte offsets inside a package: the version record, the sub-image table,
# and (counted from the end) the payload.
HEAD_BYTE = 4
TABLE_BYTE = 2052 + 130
PAYLOAD_BYTE = -1


def key(name):
    return os.path.join(KEYS, "test-only-%s.pem" % name)


def openssl_sign(package, keyname):
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", key(keyname + ".key"), "-out", package + ".sig", package],
                   check=True)


def mkpkg_sign(package, keyname):
    subprocess.run([MKPKG, "sign", "--key", key(keyname + ".key"), package], check=True)


def flip(path, at):
    data = bytearray(read(path, "rb"))
    data[at] ^= 0x01
    write(path, bytes(data))


def truncate_sig(package):
    write(package + ".sig", read(package + ".sig", "rb")[:-6])


HOOK_DIR = "/tmp/hook"


def update_paused(*args, at_pause, timeout=150):
    """Runs the real executable, which waits after its signature verdict
    (the test builds' pause "verified") until at_pause() has run; returns
    (exit status, console output) as update() does."""
    if os.path.exists(HOOK_DIR):
        shutil.rmtree(HOOK_DIR)
    os.makedirs(HOOK_DIR)
    env = tool_env()
    env["UPDATE_TEST_PAUSE"] = "verified:" + HOOK_DIR
    proc = subprocess.Popen([UPDATE] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env)
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(HOOK_DIR, "verified.reached")):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the run never reached its verdict:\n" + proc.communicate()[0].decode())
            time.sleep(0.01)
        at_pause()
        open(os.path.join(HOOK_DIR, "verified.go"), "w").close()
        out = proc.communicate(timeout=timeout)[0].decode(errors="replace")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    rc = proc.returncode
    return (rc - 256 if rc > 127 else rc), out


def handed_over(n=1):
    """The package and signature that the package's tool found in the
    directory it was given (recorder action "keeppkg")."""
    pkg, sig = (os.path.join(REC_DIR, "tool.%s.%d" % (what, n)) for what in ("pkg", "sig"))
    return (read(pkg, "rb") if os.path.exists(pkg) else None, read(sig, "rb") if os.path.exists(sig) else None)


# name, how the served package and its signature are made from a good
# package, the console line that must show, whether the check passes.
CASES = [
    ("signed by OpenSSL (EC)", lambda p: openssl_sign(p, "ec"), VALID, True),
    ("signed by mkpkg (RSA)", lambda p: mkpkg_sign(p, "rsa"), VALID, True),
    ("unsigned", lambda p: None, MISSING, False),
    ("signed by another key", lambda p: openssl_sign(p, "other"), NO_MATCH, False),
    ("truncated signature", lambda p: (openssl_sign(p, "ec"), truncate_sig(p)), NO_MATCH, False),
    ("head byte changed", lambda p: (openssl_sign(p, "ec"), flip(p, HEAD_BYTE)), NO_MATCH, False),
    ("table byte changed", lambda p: (mkpkg_sign(p, "rsa"), flip(p, TABLE_BYTE)), NO_MATCH, False),
    ("payload byte changed", lambda p: (openssl_sign(p, "rsa"), flip(p, PAYLOAD_BYTE)), NO_MATCH, False),
]


class SignedCase(FetchCase):
    """Serves one package (and its signature) from cls.served; each
    transport says how the tool asks for it."""

    served = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Longer than one piece of the streamed hash, so that the payload case
        # changes a byte past the first.
        cls.good = make_package("/tmp/good/Program.bin", 100000, inner="SIGNED", tool=True)

    def serve(self, prepare):
        os.makedirs(os.path.dirname(self.served), exist_ok=True)
        for path in (self.served, self.served + ".sig"):
            if os.path.exists(path):
                os.unlink(path)
        shutil.copy("/tmp/good/Program.bin", self.served)
        prepare(self.served)
        os.chmod(self.served, 0o644)
        if os.path.exists(self.served + ".sig"):
            os.chmod(self.served + ".sig", 0o644)

    def run_tool(self, *options):
        raise NotImplementedError

    def assert_refused(self, rc, out, cause, check=True):
        self.assertEqual(rc, -1, out)
        self.assertIn(cause + "\n", out)
        self.assertNotIn(VALID, out)
        # Nothing read the package after the fetch: no version check, no
        # table, no hand-over.
        self.assertNotIn("read head:", log_text())
        self.assertNotIn("Image version", out)
        self.assertEqual(recorded_runs("tool"), [])
        self.assertFalse(os.path.exists(PACKAGE))
        if check:
            self.assertIn("load or update failed!err:-1\n", out)
            self.assert_not_rebooted()
            self.assertFalse(os.path.exists(RATE_FILE))
        else:
            self.assertEqual(read(RATE_FILE), "101")
            self.assert_rebooted()

    def test_signature_cases_with_check(self):
        for name, prepare, line, passes in CASES:
            with self.subTest(case=name):
                clean_tmp()
                set_recorder("tool")
                self.terms_before = len(sigterms())
                self.serve(prepare)
                rc, out = self.run_tool(*CHECK)
                self.assertIn(line + "\n", out)
                if passes:
                    self.assert_checked(rc, out)
                    self.assert_in_order(out, VALID + "\n", "Image version A1001P02")
                else:
                    self.assert_refused(rc, out, line)

    def test_signed_package_with_a_wrong_payload_crc_is_refused(self):
        # Signed as it is, but its payload no longer has the head's CRC: the
        # CRC taken in the pass that made the verified copy refuses it.
        self.serve(lambda p: (flip(p, PAYLOAD_BYTE), openssl_sign(p, "ec")))
        rc, out = self.run_tool(*CHECK)
        self.assertIn(VALID + "\n", out)
        self.assertIn("update check crc failed.\n", out)
        self.assert_failed_check(rc, out, -4)

    def test_fetched_package_moves_into_the_verified_copy(self):
        # The tool's own download is the package's only copy once verified:
        # at the verdict its name in /tmp is gone, and a package put there
        # then is neither read nor handed over (the hand-over gets the
        # verified bytes under that name).
        if isinstance(self, LocalTests):
            self.skipTest("the caller's own file stays where it is")
        make_package("/tmp/evil/Program.bin", 100000, inner="SWAPPED", seed=2, tool=True)
        found = []

        def at_pause():
            found.append(os.path.exists(PACKAGE))
            shutil.copy("/tmp/evil/Program.bin", PACKAGE)

        clean_tmp()
        set_recorder("tool", action="keeppkg")
        self.addCleanup(set_recorder, "tool")
        self.serve(lambda p: openssl_sign(p, "ec"))
        signed = (read(self.served, "rb"), read(self.served + ".sig", "rb"))
        paused = lambda *args, scale=None: update_paused(*args, at_pause=at_pause)
        with mock.patch(__name__ + ".update", paused):
            rc, out = self.run_tool("all", "-w")
        self.assertEqual(rc, 0, out)
        self.assertEqual(found, [False])
        self.assertNotIn("SWAPPED", log_text())
        self.assertEqual(len(recorded_runs("tool")), 1, out)
        self.assertEqual(handed_over(), signed)

    def test_force_never_skips_the_signature(self):
        self.serve(lambda p: openssl_sign(p, "other"))
        rc, out = self.run_tool("all", "-f", "-check")
        self.assert_refused(rc, out, NO_MATCH)

    def test_full_run_refused_reboots_without_hand_over(self):
        set_recorder("tool")
        self.serve(lambda p: None)
        rc, out = self.run_tool("all")
        self.assert_refused(rc, out, MISSING, check=False)
        self.assertIn("Update failed. System reboot soon...", out)


class LocalTests(SignedCase):
    served = "/tmp/usb stick/Program.bin"

    def run_tool(self, *options):
        return update("-local", os.path.dirname(self.served), *options)

    def assert_refused(self, rc, out, cause, check=True):
        # The package on the stick is the user's: it stays; only the
        # tool's own copies go.
        kept = os.path.exists(self.served)
        super().assert_refused(rc, out, cause, check)
        self.assertTrue(kept)
        self.assertTrue(os.path.exists(self.served))

    def test_request_for_the_package_tool_needs_the_signature_too(self):
        # An option this tool does not know goes to the package's own tool:
        # only once the package has proved signed.
        for name, prepare, line, passes in (CASES[0], CASES[2]):
            with self.subTest(case=name):
                clean_tmp()
                set_recorder("tool")
                self.serve(prepare)
                rc, out = update("-local", os.path.dirname(self.served), "all", "-w", "-newopt")
                self.assertIn(line + "\n", out)
                self.assertEqual(len(recorded_runs("tool")), 1 if passes else 0, out)
                self.assertEqual(rc, 0 if passes else -1, out)
                if not passes:
                    self.assert_in_order(out, line + "\n", "Get File failed.\n")
                self.assert_not_rebooted()

    def test_package_swapped_after_the_verdict(self):
        # An unsigned package of the same layout (CRC made to match), tool
        # included, takes the signed one's place while the run pauses after
        # the verdict: the run reads, checks and hands over the bytes it
        # verified, and the swapped file is never read.
        evil = make_package("/tmp/evil/Program.bin", 100000, inner="SWAPPED", seed=2, tool=True)
        swap = lambda: shutil.copy("/tmp/evil/Program.bin", self.served)
        for options in (CHECK, ("all", "-w"), ("all", "-w", "-newopt")):
            with self.subTest(options=options):
                clean_tmp()
                set_recorder("tool", action="keeppkg")
                self.serve(lambda p: openssl_sign(p, "ec"))
                signed = (read(self.served, "rb"), read(self.served + ".sig", "rb"))
                rc, out = update_paused("-local", os.path.dirname(self.served), *options, at_pause=swap)
                self.assertEqual(read(self.served, "rb"), evil)
                self.assertEqual(rc, 0, out)
                self.assertIn(VALID + "\n", out)
                self.assertNotIn("SWAPPED", log_text())
                runs = recorded_runs("tool")
                if options == CHECK:
                    self.assertIn("read head:", log_text())
                    self.assertEqual(runs, [])
                else:
                    self.assertEqual(len(runs), 1, out)
                    self.assertEqual(runs[0]["argv"][2:4], ["-local", "/tmp" if "-newopt" not in options else "/tmp/"])
                    self.assertEqual(handed_over(), signed)
                self.assert_not_rebooted()

    def test_package_that_does_not_fit_in_ram_is_refused(self):
        # The kernel's estimate of available RAM (a stand-in /proc/meminfo
        # in this mount namespace) is below the package's size: no private
        # copy, so no check, and nothing read past the refusal.
        write("/tmp/meminfo", "MemTotal: 1000 kB\nMemAvailable: 64 kB\n")
        subprocess.run(["mount", "--bind", "/tmp/meminfo", "/proc/meminfo"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/proc/meminfo"], check=True)
        set_recorder("tool")
        self.serve(lambda p: openssl_sign(p, "ec"))
        size = os.path.getsize(self.served)
        rc, out = self.run_tool(*CHECK)
        self.assertIn("%s of %d bytes does not fit in RAM for its check: 65536 bytes free\n" % (self.served, size), out)
        self.assert_refused(rc, out, "package unreadable for its signature check")

    def test_hand_over_from_a_directory_not_in_ram_carries_the_signature(self):
        # The stick's file system is no tmpfs (an overlay here): the package
        # goes to /tmp for the hand-over, its signature with it.
        stick = "/tmp/stick ovl"
        layers = ["/tmp/ovl/" + d for d in ("lower", "upper", "work")]
        for d in layers + [stick]:
            os.makedirs(d, exist_ok=True)
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        "lowerdir=%s,upperdir=%s,workdir=%s" % tuple(layers), stick], check=True)
        self.addCleanup(subprocess.run, ["umount", stick])
        package = os.path.join(stick, "Program.bin")
        shutil.copy("/tmp/good/Program.bin", package)
        mkpkg_sign(package, "rsa")
        set_recorder("tool", action="keeppkg")
        rc, out = update("-local", stick, "all", "-w")
        self.assertEqual(rc, 0, out)
        runs = recorded_runs("tool")
        self.assertEqual(len(runs), 1, out)
        self.assertEqual(runs[0]["argv"][2:4], ["-local", "/tmp"])
        self.assertEqual(handed_over(), (read(package, "rb"), read(package + ".sig", "rb")))

    def test_signed_full_run_hands_over_with_the_signature_beside(self):
        set_recorder("tool")
        self.serve(lambda p: mkpkg_sign(p, "ec"))
        rc, out = update("-local", os.path.dirname(self.served), "all", "-w")
        self.assertEqual(rc, 0, out)
        self.assertIn(VALID + "\n", out)
        runs = recorded_runs("tool")
        self.assertEqual(len(runs), 1, out)
        self.assertEqual(runs[0]["argv"][:3], ["/tmp/busybox", "update", "-local"])


class VersionReportTests(unittest.TestCase):
    """update -v carries the build's signature lines: after the usual
    ones, signatures required and each key's fingerprint, the SHA-256 of
    its DER public key; then the TLS library's line."""

    def test_version_report_lists_the_keys(self):
        rc, out = update("-v")
        self.assertEqual(rc, 0, out)
        prints = []
        for name in ("ec", "rsa"):
            der = subprocess.run(["openssl", "pkey", "-pubin", "-in", key(name + ".pub"), "-outform", "DER"],
                                 check=True, stdout=subprocess.PIPE).stdout
            prints.append(hashlib.sha256(der).hexdigest())
        lines = out.splitlines()
        self.assertTrue(lines[-5].startswith("Build date:"), out)
        self.assertEqual(lines[-4:-1], ["Package signatures: required", "Package key 1: " + prints[0],
                                        "Package key 2: " + prints[1]])
        # The TLS library's line comes last (its text: integration_version).
        self.assertTrue(lines[-1].startswith("TLS library: "), out)


class TftpTests(SignedCase):
    served = "/tmp/srv/tftp/fw/Program.bin"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs("/tmp/srv/tftp/fw", exist_ok=True)
        os.chmod("/tmp/srv", 0o755)
        cls.server = tftp_server("/tmp/srv/tftp")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def run_tool(self, *options):
        rc, out = update("-tftp", "127.0.0.1", "-path", "fw", *options)
        if VALID in out:
            self.assertIn(" tftp -g -r fw/Program.bin.sig -l /tmp/Program.bin.sig 127.0.0.1 -b 8192 ", log_text())
            self.assertEqual(read(SIG, "rb"), read(self.served + ".sig", "rb"))
        return rc, out


class FtpTests(SignedCase):
    USER = "fetchtest"
    served = "/tmp/srv/ftp/my dir/Program.bin"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs("/tmp/srv/ftp", exist_ok=True)
        cls.server = ftp_server("/tmp/srv/ftp", cls.USER, HOSTILE)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def run_tool(self, *options):
        rc, out = update("-ftp", "127.0.0.1", "-u", self.USER, "-p", HOSTILE, "-path", "my dir", *options)
        if VALID in out:
            self.assertIn(" ftpget -u fetchtest -p ****** -- 127.0.0.1 /tmp/Program.bin.sig 'my dir/Program.bin.sig' ",
                          log_text())
        self.assertNotIn(HOSTILE, log_text())
        return rc, out


class SingleImageTests(FetchCase):
    """The single-image mode: each raw image has its own signature, fetched
    from beside it. A refused image is removed before the flash writer
    starts; a valid one goes on to it (and fails there: the namespace has no
    flash). Both end in the mode's own reboot line."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs("/tmp/srv/tftp/img", exist_ok=True)
        os.chmod("/tmp/srv", 0o755)
        cls.server = tftp_server("/tmp/srv/tftp")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_raw_image_needs_its_own_signature(self):
        image = "/tmp/srv/tftp/img/uImage"
        # name, how the served signature is made, the console line, whether
        # the flash writer starts
        cases = [("signed", lambda: openssl_sign(image, "ec"), VALID, True),
                 ("unsigned", lambda: None, MISSING, False),
                 ("signed by another key", lambda: openssl_sign(image, "other"), NO_MATCH, False)]
        for name, prepare, line, writes in cases:
            with self.subTest(case=name):
                clean_tmp()
                for path in (image + ".sig", "/tmp/uImage.sig"):
                    if os.path.exists(path):
                        os.unlink(path)
                write(image, bytes(range(256)) * 64)
                prepare()
                rc, out = update("-debug", "-tftp", "127.0.0.1", "-path", "img", "uImage")
                self.assertIn(line + "\n", out)
                self.assertNotEqual(rc, 0, out)
                self.assertIn(" tftp -g -r img/uImage.sig -l /tmp/uImage.sig 127.0.0.1 -b 8192 ", log_text())
                self.assertEqual("Begin write flash" in out, writes, out)
                self.assertEqual(os.path.exists("/tmp/uImage"), writes)
                if not writes:
                    self.assertFalse(os.path.exists("/tmp/uImage.sig"))
                    self.assert_in_order(out, line + "\n", "update uImage failed.\n", "load or update failed!\n")


class HttpTests(SignedCase):
    PORT = 8090
    SCHEME = "http"
    TLS = False
    served = "/tmp/srv/www/pkg.bin"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.log = "/tmp/srv/http-%d.log" % cls.PORT
        tls = None
        if cls.TLS:
            # The server's own certificate stands in for the CA bundle of
            # libcurl, in this mount namespace only.
            tls = self_signed_cert("/tmp/srv/tls")
            subprocess.run(["mount", "--bind", tls[0], "/etc/ssl/certs/ca-certificates.crt"], check=True)
        cls.server = http_server("/tmp/srv/www", cls.PORT, cls.log, tls=tls)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.SCHEME, self.PORT, path)

    def requests(self):
        return read(self.log).splitlines() if os.path.exists(self.log) else []

    def run_tool(self, *options, path="/files/pkg.bin", scale="0.1"):
        before = len(self.requests())
        rc, out = update("-mycloud", self.url(path), *options, scale=scale)
        self.asked = self.requests()[before:]
        if VALID in out and path.startswith("/files/"):
            self.assertEqual(self.asked, ["GET %s range=-" % path, "GET %s.sig range=-" % path])
        return rc, out

    def test_signature_download_that_fails_is_missing(self):
        # The package arrives, its signature answers 404.
        self.serve(lambda p: None)
        rc, out = self.run_tool(*CHECK)
        self.assert_refused(rc, out, MISSING)
        self.assertEqual(self.asked, ["GET /files/pkg.bin range=-", "GET /files/pkg.bin.sig range=-"])
        self.assertFalse(os.path.exists(SIG))
        # The package's own download status stays that of a finished download.
        self.assertEqual(read("/tmp/download_stat.log"), "Stat:0,DownladRate:100")


    def test_path_directory_keeps_its_own_signature(self):
        # -path names a directory of the user's that holds a package and a
        # signature of its own: the downloaded package is checked against the
        # signature downloaded beside it in /tmp, and the check reads only
        # that package; the user's files stay as they were.
        own = "/tmp/own dir"
        make_package(own + "/Program.bin", 1000, inner="USERS", seed=3)
        write(own + "/Program.bin.sig", b"the user's own signature")
        mine = (read(own + "/Program.bin", "rb"), read(own + "/Program.bin.sig", "rb"))
        self.serve(lambda p: openssl_sign(p, "ec"))
        rc, out = self.run_tool("-path", own, *CHECK)
        self.assert_checked(rc, out)
        self.assertIn(VALID + "\n", out)
        self.assertEqual(read(SIG, "rb"), read(self.served + ".sig", "rb"))
        self.assertIn("read head:SIGNED", log_text())
        self.assertEqual((read(own + "/Program.bin", "rb"), read(own + "/Program.bin.sig", "rb")), mine)


class HttpsTests(HttpTests):
    PORT = 8453
    SCHEME = "https"
    TLS = True


class SignatureStallTests(HttpTests):
    """libcurl's real 30-second low-speed limit: the first request of each
    /stall/ path stalls, so the package and then its signature each stall
    after a few bytes and resume from there."""
    PORT = 8091

    # The stall suite runs its own case only.
    test_signature_cases_with_check = None
    test_force_never_skips_the_signature = None
    test_full_run_refused_reboots_without_hand_over = None
    test_signature_download_that_fails_is_missing = None

    def test_signature_that_stalls_then_resumes_passes(self):
        self.serve(lambda p: openssl_sign(p, "ec"))
        path = "/stall/40/pkg.bin"
        start = time.monotonic()
        rc, out = self.run_tool(*CHECK, path=path, scale=None)
        self.assertGreaterEqual(time.monotonic() - start, 60.0)
        self.assert_checked(rc, out)
        self.assertIn(VALID + "\n", out)
        self.assertEqual(self.asked, ["GET %s range=-" % path, "GET %s range=bytes=40-" % path,
                                      "GET %s.sig range=-" % path, "GET %s.sig range=bytes=40-" % path])
        self.assertEqual(read(SIG, "rb"), read(self.served + ".sig", "rb"))


if __name__ == "__main__":
    unittest.main()
