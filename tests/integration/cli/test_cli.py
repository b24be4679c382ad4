"""The command line of the real executable: applets, informational commands
and the runs that end before any update work."""
import os
import shutil
import sys
import tempfile
import unittest

from isolation import require_root, run_isolated, run_plain

# The private root with recorders for every program the tool runs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hostile"))
from hostile_root import RECORDER, run_tool  # noqa: E402
from package_fixture import build_package  # noqa: E402

UPDATE = os.environ["UPDATE_BIN"]

USAGE_HEAD = "Update v2.01\nupdate software of device.\n\n"
USAGE_TAIL = "        -help     print help\n"


class InformationalCommands(unittest.TestCase):
    def test_no_argument_prints_usage_and_fails(self):
        r = run_plain([UPDATE])
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.startswith(USAGE_HEAD), r.stdout)
        self.assertTrue(r.stdout.endswith(USAGE_TAIL))

    def test_help_loop_and_fix_exit_zero(self):
        for args, usage in ((["-h"], True), (["-help"], True), (["-loop"], True), (["-fix", "1"], False),
                            (["-fix", "0"], False)):
            with self.subTest(args=args):
                r = run_plain([UPDATE] + args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout.startswith(USAGE_HEAD), usage, r.stdout)
                if not usage:
                    self.assertEqual(r.stdout, "")

    def test_version_reports_exit_zero_without_starting_an_update(self):
        for args in (["-v"], ["-version"], ["-i"], ["update", "-v"], ["update", "update", "-i"]):
            with self.subTest(args=args):
                r = run_plain([UPDATE] + args)
                self.assertEqual(r.returncode, 0)
                self.assertNotIn("Start update process", r.stdout)
                self.assertNotIn("Update v2.01", r.stdout)

    def test_nested_update_applet_prints_usage(self):
        r = run_plain([UPDATE, "update"])
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.startswith(USAGE_HEAD))


class RunsInIsolation(unittest.TestCase):
    def setUp(self):
        require_root(self)

    def test_unknown_first_word_is_an_update_line(self):
        # Not an applet: parsed, unknown, handed to the relocation path, which
        # has no server address and prints the usage text.
        r = run_isolated([UPDATE, "xyz"], setup="cp %s /tmp/update-copy" % UPDATE)
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.startswith(USAGE_HEAD), r.stdout)
        self.assertNotIn("Start update process", r.stdout)

    def test_wrong_argument_count_goes_to_relocation(self):
        r = run_isolated([UPDATE, "-tftp", "192.168.1.10"])
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.startswith(USAGE_HEAD), r.stdout)

    def test_malformed_address_is_refused_before_anything_runs(self):
        for addr, msg in (("10.0.0", "ip address  error(i)\n"), ("10..0.1", "ip address  error(j)\n")):
            with self.subTest(addr=addr):
                r = run_isolated([UPDATE, "-tftp", addr, "xyz"])
                self.assertEqual(r.returncode, 255)
                self.assertEqual(r.stdout, msg + "invalid remote address: %s\n" % addr)


VALUE_OPTIONS = ("-p", "-password", "-u", "-username", "-path", "-P", "-local", "-tftp", "-ftp", "-mycloud")


class RunsInPrivateRoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="cli-", dir=os.environ.get("UPDATE_BUILD_DIR", os.getcwd()))
        # The package carries a recorder as its tool: a hand-over leaves its argument vector.
        cls.pkg = os.path.join(cls.work, "Program.bin")
        build_package(cls.pkg, payload=b"p" * 100, tool=RECORDER.encode())
        cls.usage = run_plain([UPDATE]).stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        require_root(self)

    def test_value_option_standing_last_is_a_usage_error(self):
        self.assertTrue(self.usage.startswith(USAGE_HEAD) and self.usage.endswith(USAGE_TAIL))
        for option in VALUE_OPTIONS:
            with self.subTest(option=option):
                r, rep = run_tool(["-local", "/tmp/usb", "program", "-check", "-force", option],
                                  files={"/tmp/usb/Program.bin": self.pkg})
                self.assertEqual(rep.rc, 255, rep.console)
                self.assertEqual(rep.console + "\n", self.usage)
                self.assertEqual(rep.argvs, [], "nothing fetched, nothing handed over")
                self.assertNotIn("/tmp/busybox", rep.files)
                self.assertNotIn("/tmp/memupdate", rep.files)
                self.assertEqual(rep.pid1, [])
                self.assertEqual(rep.log, "")

    def test_update_lock_refuses_all_but_its_holder(self):
        # Held by another process: refused before anything is copied or fetched. Held by a
        # descriptor the run was started with (as the package's tool of a hand-over is): it goes on.
        args = ["-local", "/tmp/usb", "program", "-check", "-force"]
        files = {"/tmp/usb/Program.bin": self.pkg}
        other = ("(flock /tmp/update.lock /usr/bin/sleep 60 > /dev/null 2>&1 &) ; "
                 "while flock -n /tmp/update.lock /usr/bin/true; do /usr/bin/sleep 0.05; done")
        for kind, before, refused in (("another process", other, True),
                                      ("inherited", "exec 9>/tmp/update.lock && flock -n 9", False)):
            with self.subTest(kind=kind):
                r, rep = run_tool(args, files=files, before=before)
                if refused:
                    self.assertEqual(rep.rc, 255, rep.console)
                    self.assertEqual(rep.console.strip(), "Update is running, please wait.")
                    self.assertEqual(rep.argvs, [], "nothing fetched, nothing handed over")
                    self.assertNotIn("/tmp/memupdate", rep.files)
                    self.assertEqual(rep.log, "")
                else:
                    self.assertEqual(rep.rc, 0, rep.console)
                    self.assertIn("Start update process: /opt/update -local /tmp/usb program -check -force \n",
                                  rep.console)
                    self.assertIn("/tmp/memupdate", rep.files)
                self.assertEqual(rep.pid1, [])

    def test_update_lock_that_cannot_be_taken_refuses(self):
        # The lock fails closed: a lock path that is no regular file refuses
        # the run as a held lock does, before anything is copied or fetched.
        args = ["-local", "/tmp/usb", "program", "-check", "-force"]
        files = {"/tmp/usb/Program.bin": self.pkg}
        for kind, before in (("directory", "mkdir /tmp/update.lock"),
                             ("symlink", ": > /tmp/target && ln -s /tmp/target /tmp/update.lock"),
                             ("dangling symlink", "ln -s /tmp/nowhere /tmp/update.lock"),
                             ("fifo", "mkfifo /tmp/update.lock")):
            with self.subTest(kind=kind):
                r, rep = run_tool(args, files=files, before=before)
                self.assertEqual(rep.rc, 255, rep.console)
                self.assertEqual(rep.console.strip(), "Update is running, please wait.")
                self.assertEqual(rep.argvs, [], "nothing fetched, nothing handed over")
                self.assertNotIn("/tmp/memupdate", rep.files)
                self.assertNotIn("/tmp/nowhere", rep.files)
                self.assertEqual(rep.log, "")
                self.assertEqual(rep.pid1, [])

    def test_password_is_masked_where_the_parser_took_it(self):
        # The fetch's recorder lists every other process's command line while
        # the tool waits for it: the tool's own argv as /proc/PID/cmdline shows it.
        cases = (
            (["-u", "-p", "-p", "secret"], "-u -p -p ******", ["-u", "-p", "-p", "secret"]),
            (["-p", "secret"], "-p ******", ["-u", "vorpe", "-p", "secret"]),
        )
        for words, shown, ftp_words in cases:
            with self.subTest(words=words):
                args = ["-ftp", "127.0.0.1"] + words + ["program", "-check"]
                r, rep = run_tool(args)
                line = "/opt/update -ftp 127.0.0.1 %s program -check " % shown
                self.assertIn("Start update process: %s\n" % line, rep.console)
                self.assertIn("Start update process: %s\n" % line, rep.log)
                self.assertIn(line, rep.others)
                ftp = [a for a in rep.argvs if a[:2] == ["/bin/busybox", "ftpget"]]
                self.assertEqual([a[2:6] for a in ftp], [ftp_words], rep.argvs)
                for text in [rep.console, rep.log] + [o for o in rep.others if not o.startswith("/bin/sh -c trap ")]:
                    self.assertNotIn("secret", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
