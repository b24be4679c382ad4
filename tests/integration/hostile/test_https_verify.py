"""HTTPS keeps libcurl's verification in the host build: of three loopback
servers, only the one whose certificate a trusted CA signed for 127.0.0.1
delivers the package; an untrusted signer and a certificate for another host
name both end the download before a byte arrives. Certificates and server
come from the device checks' fixture (tests/device/tls_fixture.py); the
trusted CA replaces the bundle libcurl was built with, inside the run's own
mount namespace only."""
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "device"))

from isolation import require_root, run_recording_pid1  # noqa: E402
from tls_fixture import Certificates, HttpsServer, built_in_bundle  # noqa: E402

UPDATE = os.environ["UPDATE_BIN"]
BUILD = os.environ["UPDATE_BUILD_DIR"]
PROBE = os.path.join(BUILD, "tests", "device", "https_probe")
PAYLOAD = bytes((i * 31 + 7) % 256 for i in range(64 * 1024))


class HttpsVerification(unittest.TestCase):
    def setUp(self):
        require_root(self)
        self.certs = Certificates(BUILD)
        self.bundle = built_in_bundle([], PROBE)
        self.assertTrue(self.bundle, "libcurl names no CA bundle")

    def tearDown(self):
        self.certs.remove()

    def test_untrusted_signer_and_wrong_host_name_fail(self):
        # signer, subject names of the server certificate, whether it delivers
        cases = [("trusted", "ca", ("IP:127.0.0.1", "DNS:127.0.0.1"), True),
                 ("untrusted signer", "other-ca", ("IP:127.0.0.1", "DNS:127.0.0.1"), False),
                 ("wrong host name", "ca", ("DNS:recorder.invalid", "IP:10.255.255.1"), False)]
        for n, (name, signer, names, delivers) in enumerate(cases):
            with self.subTest(case=name):
                cert, key = self.certs.server("srv%d" % n, signer=signer, names=names)
                with HttpsServer(cert, key, PAYLOAD) as server:
                    setup = "cp %s /tmp/memupdate && cp %s %s" % (
                        shlex.quote(UPDATE), shlex.quote(self.certs.path("ca.pem")), shlex.quote(self.bundle))
                    # The documented form with a port, a path and a query.
                    url = server.url("/Program.bin?from=recorder&n=1")
                    r, pid1 = run_recording_pid1(["/tmp/memupdate", "-mycloud", url, "all", "-check"],
                                                 setup=setup, tmpfs=("/tmp", "/var", os.path.dirname(self.bundle)),
                                                 timeout=120)
                    served = server.answered(1 if delivers else 0, timeout=5 if delivers else 0.5)
                self.assertNotEqual(r.returncode, 0, r.stdout)
                # A failed check does not reboot.
                self.assertEqual(pid1, [], r.stdout)
                if delivers:
                    self.assertEqual(served, [("/Program.bin?from=recorder&n=1", 200, len(PAYLOAD))], r.stdout)
                    self.assertNotIn("download version failed.", r.stdout)
                else:
                    self.assertEqual(served, [], r.stdout)
                    self.assertIn("Fail to call curl_easy_perform, err:60\n", r.stdout)
                    self.assertEqual(r.returncode, 4, r.stdout)
                    self.assertIn("download version failed.\n", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
