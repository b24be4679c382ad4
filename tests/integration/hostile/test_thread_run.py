"""A whole check-only run of the real executable over HTTP: the worker
downloads (the progress callback updates the download context under the
status mutex and publishes progress) while the main thread watches the
status, and both threads log. Built with the thread sanitizer this shows
any race of the status, the download context or the log; any sanitizer
report fails the test."""
import os
import shutil
import tempfile
import unittest

from hostile_root import run_tool
from isolation import require_root
from package_fixture import build_package

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "http_server.py")
PORT = 8080


class ThreadedHttpRun(unittest.TestCase):
    def setUp(self):
        require_root(self)
        self.work = tempfile.mkdtemp(prefix="tsan-run-", dir=os.environ.get("UPDATE_BUILD_DIR", os.getcwd()))

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_check_run_over_http(self):
        pkg = os.path.join(self.work, "Program.bin")
        # Large enough for the size floor and for many progress calls.
        build_package(pkg, payload=bytes((i * 7) % 251 for i in range(3 << 20)))
        before = ("python3 /opt/http_server.py --root /srv --port %d --log /tmp/http.log > /tmp/http.out 2>&1 & "
                  "while ! grep -q ready /tmp/http.out; do :; done" % PORT)
        env = {"TSAN_OPTIONS": "halt_on_error=1 second_deadlock_stack=1"}
        r, rep = run_tool(["-mycloud", "http://127.0.0.1:%d/files/Program.bin" % PORT, "all", "-check", "-f"],
                          files={"/opt/http_server.py": SERVER, "/srv/Program.bin": pkg},
                          before=before, net=True, env_extra=env, timeout=240)
        output = r.stdout + r.stderr
        self.assertNotIn("WARNING: ThreadSanitizer", output)
        self.assertNotIn("Sanitizer", output)
        self.assertEqual(rep.rc, 0, rep.console + r.stderr[-3000:])
        self.assertEqual(rep.pid1, [], rep.console)
        self.assertIn("Begin to start watch!", rep.console)
        self.assertIn("sub image count", rep.console)
        self.assertIn("]UPDATE_LoadUpdate", rep.log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
