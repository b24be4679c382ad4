"""Request values that try to run something or reach outside their files.

Every value of the request that reaches another program or a path (TFTP
server, FTP user and password, -path directory, -local path, URL, the
executable's own path and name) is tried with shell syntax, blanks,
newlines, a leading dash and over-long texts, through the real executable
in a private root (hostile_root). Each run must leave no canary, pass the
value to its program as exactly one argument (recorded argument vectors) or
refuse it with the tool's own message, and touch no file but its own.
"""
import concurrent.futures
import os
import shutil
import tempfile
import unittest

from hostile_root import CANARY, run_tool
from isolation import require_root
from package_fixture import build_package

VALUES = {
    "semicolon": "a;touch /tmp/pwned",
    "pipe": "a|touch /tmp/pwned",
    "subshell": "$(touch /tmp/pwned)",
    "backquote": "`touch /tmp/pwned`",
    "quotes": "'\";touch /tmp/pwned;echo \"'",
    "blanks": "a b  c",
    "newline": "a\ntouch /tmp/pwned",
    "dash": "-rf",
    "long": "L" * 300 + ";touch /tmp/pwned;" + "M" * 300,
}

SERVER = "127.0.0.1"
# Files a run may leave in the root besides the fixtures it was given.
OWN_FILES = {"/tmp", "/tmp/memupdate", "/tmp/update.lock", "/tmp/psResult", "/tmp/Program.bin", "/tmp/busybox", "/tmp/update_rate.log",
             "/tmp/download_stat.log", "/tmp/uImage", "/var", "/var/log", "/var/log/update.log", "/var/runtime",
             "/var/runtime/log", "/var/runtime/log/update_record.log", "/", "/bin", "/sbin", "/lib", "/lib32",
             "/lib64", "/libx32", "/dev", "/dev/null", "/program", "/program/.version"}


def cut(text, size):
    return text[:size - 1]


class HostileCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Outside /tmp and /var, which the runs cover with their own mounts.
        cls.work = tempfile.mkdtemp(prefix="hostile-", dir=os.environ.get("UPDATE_BUILD_DIR", os.getcwd()))
        cls.pkg = os.path.join(cls.work, "Program.bin")
        build_package(cls.pkg, payload=b"payload " * 512)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        require_root(self)

    def run_case(self, args, files=None, exe=None, reboots=False):
        return self.check_run(run_tool(args, files=files, **({"exe": exe} if exe else {})), files, exe, reboots)

    def run_cases(self, cases, reboots=False, **options):
        """Runs {name: (args, files, exe)} at once (each in its own
        namespaces; most of a run is waiting) and yields (name, report)
        after the common checks, in the given order; options go to
        run_tool."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            futures = {name: pool.submit(run_tool, args, files=files, **({"exe": exe} if exe else {}), **options)
                       for name, (args, files, exe) in cases.items()}
            for name, (args, files, exe) in cases.items():
                with self.subTest(value=name):
                    yield name, self.check_run(futures[name].result(), files, exe, reboots)

    def check_run(self, result, files, exe, reboots=False):
        """The checks every run gets. reboots: whether process 1 must have
        had the reboot's termination requests (None: not asked, for the
        single-image way, which reboots by its shell line)."""
        r, rep = result
        if reboots is not None:
            self.assertEqual(rep.pid1, ["TERM"] if reboots else [], rep.console)
        self.assertNotIn("Sanitizer", r.stdout + r.stderr)
        self.assertNotIn("runtime error:", r.stdout + r.stderr)
        self.assertNotIn(CANARY, rep.files, rep.console)
        allowed = set(OWN_FILES) | set((files or {}).keys())
        for path in list(files or {}) + ([exe] if exe else []):
            allowed.add(path)
            parent = os.path.dirname(path)
            while parent not in ("/", ""):
                allowed.add(parent)
                parent = os.path.dirname(parent)
        stray = {f for f in rep.files if f not in allowed and not f.startswith("/tmp/rec")}
        self.assertEqual(stray, set(), rep.console)
        return rep

    @staticmethod
    def runs_of(rep, program):
        return [a for a in rep.argvs if a and a[0] == program]


class ValueMatrix(HostileCase):
    def test_tftp_server_is_refused(self):
        cases = {name: (["-tftp", value, "all", "-check"], None, None) for name, value in VALUES.items()}
        for name, rep in self.run_cases(cases):
            self.assertEqual(rep.rc, 255, rep.console)
            self.assertIn("invalid remote address: %s" % cut(VALUES[name], 32), rep.console)
            self.assertEqual(self.runs_of(rep, "/bin/busybox"), [])

    def test_tftp_path_is_one_argument(self):
        files = {"/tmp/rec/package": self.pkg}
        cases = {name: (["-tftp", SERVER, "-path", value, "all", "-check", "-f"], files, None)
                 for name, value in VALUES.items()}
        for name, rep in self.run_cases(cases):
            remote = cut(cut(VALUES[name], 512) + "/Program.bin", 512)
            self.assertEqual(self.runs_of(rep, "/bin/busybox"),
                             [["/bin/busybox", "tftp", "-g", "-r", remote, "-l", "/tmp/Program.bin", SERVER, "-b",
                               "8192"]], rep.console)
            self.assertEqual(rep.rc, 0, rep.console)

    def test_ftp_user_and_password_are_one_argument_each(self):
        files = {"/tmp/rec/package": self.pkg}
        cases = {name: (["-ftp", SERVER, "-u", value, "-p", "SECRET" + value, "-P", value, "all", "-check", "-f"],
                        files, None) for name, value in VALUES.items()}
        for name, rep in self.run_cases(cases):
            value = VALUES[name]
            remote = cut(cut(value, 512) + "/Program.bin", 512)
            self.assertEqual(self.runs_of(rep, "/bin/busybox"),
                             [["/bin/busybox", "ftpget", "-u", cut(value, 32), "-p", cut("SECRET" + value, 32),
                               "--", SERVER, "/tmp/Program.bin", remote]], rep.console)
            self.assertEqual(rep.rc, 0, rep.console)
            # Only ftpget's own argument vector carries the password.
            # (The test's own shell, process 1, is left out.)
            self.assertTrue([line for line in rep.others if line.startswith("/opt/update ")], rep.others)
            for line in rep.others:
                if not line.startswith("/bin/sh -c trap "):
                    self.assertNotIn("SECRET", line)
            self.assertNotIn("SECRET", rep.console)
            self.assertNotIn("SECRET", rep.log)
            self.assertIn("password:*****", rep.log)

    @staticmethod
    def local_dir(value):
        # A leading dash stays leading: a path relative to the root.
        return value if value.startswith("-") else "/tmp/" + value

    def test_local_path_opens_only_that_file(self):
        cases = {}
        for name, value in VALUES.items():
            directory = self.local_dir(value)
            if name == "long":
                # Longer than the request keeps: cut, so it names no file.
                cases[name] = (["-local", "/tmp/" + "/".join(["d" * 100] * 6), "all", "-check"], None, None)
            else:
                cases[name] = (["-local", directory, "all", "-check", "-f"],
                               {"/" + directory.lstrip("/") + "/Program.bin": self.pkg}, None)
        for name, rep in self.run_cases(cases):
            if name == "long":
                self.assertIn("Get version failed (error No such file or directory)", rep.console)
                self.assertEqual(rep.rc, 255, rep.console)
            else:
                self.assertEqual(rep.rc, 0, rep.console)
                self.assertIn("open file:%s/Program.bin" % self.local_dir(VALUES[name]), rep.log)
            self.assertEqual(self.runs_of(rep, "/bin/busybox"), [])

    def test_url_reaches_no_program(self):
        # Port 9 has no listener in the run's own network namespace: the
        # download fails, with its own status 4.
        cases = {name: (["-mycloud", "http://127.0.0.1:9/" + value, "all", "-check"], None, None)
                 for name, value in VALUES.items()}
        for name, rep in self.run_cases(cases, net=True):
            self.assertEqual(self.runs_of(rep, "/bin/busybox"), [])
            if len("http://127.0.0.1:9/" + VALUES[name]) > 255:
                # Cut to its field it would be another URL: refused before any fetch.
                self.assertEqual(rep.rc, 255, rep.console)
                self.assertIn("invalid URL (http:// or https://, at most 255 characters): ", rep.console)
                continue
            self.assertEqual(rep.rc, 4, rep.console)
            self.assertIn("download version failed.", rep.console)

    def test_hand_over_passes_directory_as_one_argument(self):
        tool = b"#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > /tmp/rec/argv.1; echo 1 > /tmp/rec/count\n"
        pkg = os.path.join(self.work, "with-tool.bin")
        build_package(pkg, payload=b"p" * 100, tool=tool)
        cases = {name: (["-local", self.local_dir(value), "all", "-w", "-zzz"],
                        {"/" + self.local_dir(value).lstrip("/") + "/Program.bin": pkg}, None)
                 for name, value in VALUES.items() if name != "long"}
        for name, rep in self.run_cases(cases):
            self.assertEqual(rep.argvs, [["/tmp/busybox", "update", "-local", self.local_dir(VALUES[name]) + "/",
                                          "all", "-w", "-zzz", "-loop"]], rep.console)
            self.assertEqual(rep.rc, 0, rep.console)

    def test_failed_update_signals_only_the_namespace_init(self):
        """Without -check a failed run reboots: termination requests to
        process 1, here the test's own shell, which survives and records
        them (the shell runs its trap once the tool has ended, so the three
        requests, pending together, are recorded once)."""
        rep = self.run_case(["-local", "/tmp/" + VALUES["semicolon"], "all"], reboots=True)
        self.assertEqual(rep.rc, 255, rep.console)
        self.assertIn("Update failed. System reboot soon...", rep.console)

    def test_single_image_path_is_one_argument(self):
        cases = {name: (["-ftp", SERVER, "-u", value, "-p", "SECRET" + value, "-path", value, "uImage", "-debug"],
                        None, None) for name, value in VALUES.items()}
        for name, rep in self.run_cases(cases, reboots=None):
            value = VALUES[name]
            remote = cut(cut(value, 512) + "/uImage", 512)
            runs = self.runs_of(rep, "/bin/busybox")
            self.assertEqual(runs[0], ["/bin/busybox", "ftpget", "-u", cut(value, 32), "-p", cut("SECRET" + value, 32),
                                       "--", SERVER, "/tmp/uImage", remote], rep.console)
            # The rest are the writer's own flash applet runs on the kernel
            # partition, untouched by the request's values.
            for run in runs[1:]:
                self.assertEqual(run[1:2], ["flash_eraseall"], run)
                self.assertTrue(run[-1].startswith("/dev/mtd"), run)
            # The recorder leaves no image, so the write fails and the tool
            # ends with its shell reboot line (the stand-in here).
            self.assertIn("load or update failed!", rep.console)
            self.assertEqual(self.runs_of(rep, "/opt/bin/reboot"), [["/opt/bin/reboot"]])
            self.assertNotIn("SECRET", rep.console)
            self.assertNotIn("SECRET", rep.log)


class ExecutablePath(HostileCase):
    """The tool's own path reaches `cp -f` (relocation) and its name reaches
    pidof (instance count)."""

    def test_hostile_executable_path(self):
        exes = ["/tmp/a;touch /tmp/pwned;`id`$(id)'\"/update", "/tmp/-rf x\ny|z/update", "/tmp/-f/update"]
        cases = {exe: (["-local", "/tmp/pkg", "all", "-check", "-f"], {"/tmp/pkg/Program.bin": self.pkg}, exe)
                 for exe in exes}
        for exe, rep in self.run_cases(cases):
            self.assertEqual(rep.rc, 0, rep.console)
            self.assertIn("/tmp/memupdate", rep.files)
            # Counted in the tool itself: no program and no shell gets the name.
            self.assertEqual(self.runs_of(rep, "/opt/bin/pidof"), [], rep.console)
            self.assertIn("Start update process: %s -local" % exe, rep.console)

    def test_hostile_name(self):
        """The name the tool was started under, which it counts its instances by."""
        names = ["up;touch /tmp/pwned", "-x $(touch /tmp/pwned)", "n" * 300 + "`touch /tmp/pwned`"]
        for name in names:
            with self.subTest(name=name[:40]):
                r, rep = run_tool(["-local", "/tmp/pkg", "all", "-check", "-f"], files={"/tmp/pkg/Program.bin": self.pkg},
                                  argv0=name)
                rep = self.check_run((r, rep), {"/tmp/pkg/Program.bin": self.pkg}, None, reboots=False)
                self.assertEqual(rep.rc, 0, rep.console)
                # Counted in the tool itself: no program and no shell gets the name.
                self.assertEqual(self.runs_of(rep, "/opt/bin/pidof"), [], rep.console)
                self.assertIn("Start update process: %s -local" % name, rep.console)


if __name__ == "__main__":
    unittest.main(verbosity=2)
