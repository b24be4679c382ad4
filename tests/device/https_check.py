"""HTTPS through the built-in libcurl with its default verification.

The client (the probe program, or the tool itself) sets no TLS option: it
trusts what the CA bundle built into libcurl holds. Each case runs the client
inside its own mount namespace, where a private tmpfs covers the bundle's
directory and holds just the test's CA, so the machine's own trust store is
neither used nor touched. Under a cross build the client runs in the
emulator, which uses this machine's network stack: the server on 127.0.0.1
is the same for both.
"""
import os
import shlex
import unittest

from isolation import require_root, run_isolated
from tls_fixture import Certificates, HttpsServer, built_in_bundle

PROBE = os.environ["UPDATE_HTTPS_PROBE"]
EMULATOR = shlex.split(os.environ.get("UPDATE_EMULATOR", ""))
WORK_PARENT = os.environ["UPDATE_TEST_WORK"]
PAYLOAD = bytes((i * 131 + 7) % 251 for i in range(96 * 1024))

CURLE_OK = 0
CURLE_PEER_FAILED_VERIFICATION = 60


class DefaultVerification(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK_PARENT, exist_ok=True)
        cls.certs = Certificates(WORK_PARENT)
        cls.bundle = built_in_bundle(EMULATOR, PROBE)
        cls.payload_file = cls.certs.path("payload.bin")
        with open(cls.payload_file, "wb") as f:
            f.write(PAYLOAD)

    @classmethod
    def tearDownClass(cls):
        cls.certs.remove()

    def setUp(self):
        require_root(self)
        self.assertTrue(self.bundle.startswith("/"), "libcurl has no built-in CA bundle: %r" % self.bundle)

    def fetch(self, server_cert, trusted_ca, expect_delivery):
        """Downloads from a server with server_cert while the bundle holds
        trusted_ca. Returns the isolated run (its status is the probe's
        libcurl result, or 99 when a successful download differs from the
        payload) and the requests that the server answered in full."""
        cert, key = server_cert
        with HttpsServer(cert, key, PAYLOAD) as server:
            setup = "cp %s %s" % (shlex.quote(self.certs.path(trusted_ca)), shlex.quote(self.bundle))
            check = '"$@"; rc=$?; [ $rc -ne 0 ] || cmp -s /tmp/Program.bin %s || rc=99; exit $rc' % (
                shlex.quote(self.payload_file))
            r = run_isolated(["sh", "-c", check, "probe"] + EMULATOR + [PROBE, server.url(), "/tmp/Program.bin"],
                             setup=setup, tmpfs=("/tmp", "/var", os.path.dirname(self.bundle)), timeout=120)
            served = server.answered(1 if expect_delivery else 0)
        return r, served

    def test_cases(self):
        cases = [
            # the bundle holds ca.pem; server certificate signed by, its names, result
            ("trusted", "ca", ("IP:127.0.0.1", "DNS:127.0.0.1"), CURLE_OK),
            ("unknown issuer", "other-ca", ("IP:127.0.0.1", "DNS:127.0.0.1"), CURLE_PEER_FAILED_VERIFICATION),
            ("name mismatch", "ca", ("DNS:update.invalid",), CURLE_PEER_FAILED_VERIFICATION),
        ]
        for label, signer, names, expected in cases:
            with self.subTest(case=label):
                name = label.replace(" ", "-")
                r, served = self.fetch(self.certs.server(name, signer=signer, names=names), "ca.pem",
                                      expected == CURLE_OK)
                self.assertEqual(r.returncode, expected, r.stdout + r.stderr)
                if expected == CURLE_OK:
                    self.assertIn("result 0 response 200 bytes %d\n" % len(PAYLOAD), r.stdout)
                    self.assertEqual(served, [("/Program.bin", 200, len(PAYLOAD))])
                else:
                    self.assertIn("result %d response 0 bytes 0\n" % expected, r.stdout)
                    self.assertEqual(served, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
