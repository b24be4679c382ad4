"""The tool's own HTTPS download (-mycloud) with libcurl's default
verification: the package arrives from a trusted loopback server and is
refused from one whose certificate no bundled CA signed.

Runs check-only (-check -w), so the run ends after the package check without
installing or rebooting, inside private PID and mount namespaces with tmpfs
on /tmp, /var, /run and the CA bundle's directory, and with harmless
stand-ins first on PATH for the recorder's service programs. The tool is
started as its own RAM copy, /tmp/memupdate, so it does not re-execute
itself (which would need the emulator registered with the kernel).
"""
import os
import shlex
import stat
import unittest

from isolation import require_root, run_isolated
from tls_fixture import Certificates, HttpsServer, built_in_bundle

UPDATE = os.environ["UPDATE_BIN"]
PROBE = os.environ["UPDATE_HTTPS_PROBE"]
EMULATOR = shlex.split(os.environ.get("UPDATE_EMULATOR", ""))
WORK_PARENT = os.environ["UPDATE_TEST_WORK"]
# Large enough for the size floor; not a valid package, so the check-only run
# stops at the package check right after the download.
PAYLOAD = bytes((i * 17 + 3) % 256 for i in range(64 * 1024))
STAND_INS = ("mt", "pg_ctl", "reboot")


class ToolDownload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK_PARENT, exist_ok=True)
        cls.certs = Certificates(WORK_PARENT)
        cls.bundle = built_in_bundle(EMULATOR, PROBE)
        cls.bin = cls.certs.path("bin")
        os.mkdir(cls.bin)
        for name in STAND_INS:
            path = os.path.join(cls.bin, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $*\" >>/tmp/stand-ins.log\n" % name)
            os.chmod(path, stat.S_IRWXU)

    @classmethod
    def tearDownClass(cls):
        cls.certs.remove()

    def setUp(self):
        require_root(self)

    def run_tool(self, signer, expect_delivery):
        cert, key = self.certs.server("tool-" + signer, signer=signer)
        with HttpsServer(cert, key, PAYLOAD) as server:
            setup = " && ".join([
                "cp %s /tmp/memupdate" % shlex.quote(UPDATE),
                "cp %s %s" % (shlex.quote(self.certs.path("ca.pem")), shlex.quote(self.bundle)),
            ])
            env = dict(os.environ, PATH=self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
            r = run_isolated(EMULATOR + ["/tmp/memupdate", "-mycloud", server.url(), "all", "-check", "-w"],
                             setup=setup, tmpfs=("/tmp", "/var", "/run", os.path.dirname(self.bundle)),
                             timeout=180, env=env)
            served = server.answered(1 if expect_delivery else 0)
        return r, served

    def test_trusted_and_untrusted_servers(self):
        # signer of the server's certificate, package served, curl error shown
        cases = [("ca", True, None), ("other-ca", False, 60)]
        for signer, delivered, curl_error in cases:
            with self.subTest(signer=signer):
                r, served = self.run_tool(signer, delivered)
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertNotIn("Update success", r.stdout)
                if delivered:
                    self.assertEqual(served, [("/Program.bin", 200, len(PAYLOAD))], r.stdout)
                    self.assertNotIn("Fail to call curl_easy_perform", r.stdout)
                    self.assertNotIn("download version failed.", r.stdout)
                else:
                    self.assertEqual(served, [], r.stdout)
                    self.assertIn("Fail to call curl_easy_perform, err:%d\n" % curl_error, r.stdout)
                    self.assertIn("download version failed.\n", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
