"""The command line of the real executable: applets, informational commands
and the runs that end before any update work."""
import os
import re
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
MKPKG = os.environ.get("MKPKG")
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("UPDATE_BUILD_DIR", "")


def project_release():
    """The one version of the project, as its top-level CMakeLists.txt gives it."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"^project\(update VERSION ([^ )]+)", f.read(), re.M).group(1)


def built_board_id():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return int(re.search(r"^UPDATE_BOARD_ID:STRING=(\d+)$", f.read(), re.M).group(1))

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

    def test_double_dash_help_and_version_exit_zero(self):
        usage = run_plain([UPDATE]).stdout
        r = run_plain([UPDATE, "--help"])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith(usage), r.stdout)
        more = r.stdout[len(usage):].splitlines()
        # One line each for what the usage leaves out.
        for option in ("-check", "-c", "-debug", "-d", "-v", "-version", "-i", "-innerversion", "-mycloud",
                       "-path", "-P", "-loop", "-fix", "-u", "-p", "--help", "--version"):
            with self.subTest(option=option):
                lines = [l for l in more if option in re.split(r"[ ,]+", l.strip().split("  ")[0])]
                self.assertEqual(len(lines), 1, more)
        release = "update %s (board profile %d)\n" % (project_release(), built_board_id())
        for args in (["--version"], ["-local", "/x", "all", "--version"]):
            with self.subTest(args=args):
                r = run_plain([UPDATE] + args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, release, ""))
        if MKPKG:
            m = run_plain([MKPKG, "--version"])
            self.assertEqual(m.stdout.split()[1], release.split()[1])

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

    def test_progress_view_help_and_usage_errors(self):
        view = "cp %s /tmp/update-progress" % UPDATE
        for args, rc in ((["-h"], 0), (["--help"], 0), (["--bogus"], 1), (["--once", "x"], 1), (["-help"], 1)):
            with self.subTest(args=args):
                r = run_isolated(["/tmp/update-progress"] + args, setup=view)
                self.assertEqual(r.returncode, rc, r.stderr)
                out, err = (r.stdout, r.stderr) if rc == 0 else (r.stderr, r.stdout)
                self.assertTrue(out.startswith("Usage: update-progress [--once]\n"), out)
                self.assertEqual(err, "")

    def test_progress_view_waits_past_a_progress_file_written_before_it(self):
        # No update holds the lock: a progress file from before the view is no
        # sign of a run, in the same second or stamped ahead of the clock; a
        # change after it is.
        script = (
            "cp %s /tmp/update-progress && printf 0 > /tmp/update_rate.log && %s && "
            "{ /tmp/update-progress > /tmp/out 2>&1 & } && pid=$! && sleep 1.5 && cp /tmp/out /tmp/early && "
            "printf 100 > /tmp/update_rate.log && wait $pid; echo \"rc=$?\"; cat /tmp/early; echo @@; cat /tmp/out")
        waiting = "update-progress: waiting for an update to run\n"
        for kind, stamp in (("just written", "true"),
                            ("stamped ahead", "touch -d @$(($(date +%s) + 30)) /tmp/update_rate.log")):
            with self.subTest(kind=kind):
                r = run_isolated(["sh", "-c", script % (UPDATE, stamp)], timeout=60)
                head, _, rest = r.stdout.partition("\n")
                early, _, out = rest.partition("@@\n")
                self.assertEqual(early, waiting)
                self.assertEqual(head, "rc=0", r.stdout)
                self.assertEqual(out.splitlines()[:2], [waiting.strip(), "update-progress: an update is running"])
                self.assertEqual(out.splitlines()[-1], "update-progress: the update ended: installed (100)")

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
