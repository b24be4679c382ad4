"""Fetching the package by TFTP, FTP, local path and HTTP(S) through the real
executable (`update ... -check`, and full runs that hand the package to
its own tool), inside isolated namespaces with real servers on loopback.
Check-only runs leave rebooting on (no -w), so that their "no reboot" holds
because of -check alone; every run reads what the namespace's init saw.
The status file values that only an installation by the tool itself
publishes are checked through the probe (StatusFileTests)."""
import os
import shutil
import subprocess
import time
import unittest

from fetch_support import (DEVICE_PUB, LOG_FILE, PACKAGE, RATE_FILE, SERVICE_STOP, STANDIN_DIR, STAT_FILE, UPDATE,
                           Server, bind_recorder_over, clean_tmp, http_server, log_text, make_package, prepare_device,
                           probe, probe_results, read, recorded_runs, self_signed_cert, set_recorder, sigterms,
                           standin_calls, ftp_server, tftp_server, tool_env, update, write)

HOSTILE = "a b;touch /tmp/pwned;'\"q"
FAILED_LINE = "load bin file failed! please try again!"
WATCH_LINE = "Begin to start watch!\n"
CHECK = ("all", "-check")
RECORD_FILE = "/var/runtime/log/update_record.log"


class FetchCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        prepare_device()

    def setUp(self):
        clean_tmp()
        self.terms_before = len(sigterms())

    def new_sigterms(self):
        return sigterms()[self.terms_before:]

    def assert_not_rebooted(self):
        """Process 1 (the namespace's init) got no termination request: the
        first of a reboot's three comes well before the tool ends."""
        self.assertEqual(self.new_sigterms(), [])

    def assert_checked(self, rc, out):
        """A check-only run that fetched and verified the package."""
        self.assertEqual(rc, 0, out)
        self.assertNotIn("load or update failed", out)
        self.assert_not_rebooted()

    def assert_failed_check(self, rc, out, code=-1):
        """A check-only run that failed: exactly the failing step's result,
        no reboot."""
        self.assertEqual(rc, code, out)
        self.assertIn("load or update failed!err:%d\n" % rc, out)
        self.assert_not_rebooted()
        self.assertFalse(os.path.exists(PACKAGE))
        self.assertFalse(os.path.exists(RATE_FILE))

    def assert_rebooted(self):
        """The reboot's three termination requests reached process 1 (the
        namespace's init), all from the tool's RAM copy (after the last one
        the tool may be gone before init looks at it)."""
        deadline = time.monotonic() + 5  # init records the last one as the tool ends
        while len(self.new_sigterms()) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        terms = self.new_sigterms()
        self.assertEqual(len(terms), 3, terms)
        self.assertRegex(terms[0], r"^SIGTERM from \d+ /tmp/memupdate$")
        self.assertEqual({line.split()[2] for line in terms}, {terms[0].split()[2]}, terms)

    def assert_in_order(self, out, *lines):
        # The watch's first line comes from the main thread while the worker
        # prints: where it falls among the worker's lines is the scheduler's.
        # Its later lines ("err:N!", "load or update failed!err:N") may fall
        # between any two of the worker's once the status record is written:
        # each line is looked for after the one before it, not next to it.
        out = out.replace(WATCH_LINE, "", 1)
        at = 0
        for line in (part for chunk in lines for part in chunk.splitlines(keepends=True)):
            found = out.find(line, at)
            self.assertGreaterEqual(found, 0, "%r not after position %d in:\n%s" % (line, at, out))
            at = found + len(line)


class TftpTests(FetchCase):
    """The BusyBox tftp applet against tftpd-hpa on 127.0.0.1:69."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = "/tmp/srv/tftp"
        cls.top = make_package(cls.root + "/Program.bin", 300000, inner="TOP")
        cls.sub = make_package(cls.root + "/fw/v2/Program.bin", 200000, inner="SUB", seed=2)
        os.chmod("/tmp/srv", 0o755)
        cls.server = tftp_server(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_without_path_asks_for_program_bin(self):
        rc, out = update("-tftp", "127.0.0.1", *CHECK)
        self.assert_checked(rc, out)
        self.assertEqual(read(PACKAGE, "rb"), self.top)
        self.assert_in_order(out, "loading Program.bin....\ndone!\n", "Image version A1001P02")
        log = log_text()
        self.assertIn("]loading cmd: mkdir -p /tmp; /bin/busybox tftp -g -r Program.bin -l /tmp/Program.bin "
                      "127.0.0.1 -b 8192 2>>/var/log/update.log", log)
        self.assertIn("]open file:/tmp/Program.bin", log)
        self.assertIn("]read head:TOP$$A1001P02$", log)
        # A network fetch stops the recorder's services first.
        self.assertEqual(standin_calls(), SERVICE_STOP)

    def test_with_path_asks_for_directory_slash_program_bin(self):
        rc, out = update("-tftp", "127.0.0.1", "-path", "fw/v2", *CHECK)
        self.assert_checked(rc, out)
        self.assertEqual(read(PACKAGE, "rb"), self.sub)
        self.assertIn(" tftp -g -r fw/v2/Program.bin -l /tmp/Program.bin 127.0.0.1 -b 8192 ", log_text())

    def test_missing_file_fails_three_times(self):
        rc, out = update("-tftp", "127.0.0.1", "-path", "nothing/here", *CHECK)
        self.assert_failed_check(rc, out)
        self.assert_in_order(out, "loading Program.bin....\n", FAILED_LINE + "\nGet remote bin file failed.\n"
                             "compare version failed.\n", "err:-1!\n")
        # The applet's own complaint went to the update log, once per run.
        self.assertEqual(log_text().count("tftp: server error: (1) File not found"), 3, log_text())


class FtpTests(FetchCase):
    """The BusyBox ftpget applet against vsftpd on 127.0.0.1:21.

    The test user exists only in this mount namespace: copies of /etc/passwd
    and /etc/shadow with the user added are bind-mounted over the real ones.
    Its password holds a blank, a semicolon and quotes."""

    USER = "fetchtest"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.home = "/tmp/srv/ftp"
        cls.top = make_package(cls.home + "/Program.bin", 250000, inner="FTP")
        cls.sub = make_package(cls.home + "/my dir/Program.bin", 150000, inner="FTPSUB", seed=3)
        cls.server = ftp_server(cls.home, cls.USER, HOSTILE)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_fetch_with_password_that_needs_quoting(self):
        rc, out = update("-ftp", "127.0.0.1", "-u", self.USER, "-p", HOSTILE, *CHECK)
        self.assert_checked(rc, out)
        self.assertEqual(read(PACKAGE, "rb"), self.top)
        log = log_text()
        self.assertIn("]loading cmd: mkdir -p /tmp; /bin/busybox ftpget -u fetchtest -p ****** -- 127.0.0.1 "
                      "/tmp/Program.bin Program.bin 2>>/var/log/update.log", log)
        self.assertNotIn(HOSTILE, log)
        self.assertNotIn(HOSTILE, out)
        self.assertFalse(os.path.exists("/tmp/pwned"))

    def test_fetch_from_directory_with_blank(self):
        rc, out = update("-ftp", "127.0.0.1", "-u", self.USER, "-p", HOSTILE, "-path", "my dir", *CHECK)
        self.assert_checked(rc, out)
        self.assertEqual(read(PACKAGE, "rb"), self.sub)
        self.assertIn(" 127.0.0.1 /tmp/Program.bin 'my dir/Program.bin' 2>>", log_text())

    def test_wrong_password_fails_after_three_runs(self):
        rc, out = update("-ftp", "127.0.0.1", "-u", self.USER, "-p", "wrong", *CHECK)
        self.assert_failed_check(rc, out)
        self.assert_in_order(out, "loading Program.bin....\n", FAILED_LINE + "\n")
        self.assertEqual(log_text().count("ftpget: unexpected server response"), 3, log_text())


class ArgumentTests(FetchCase):
    """What exactly reaches the applets and the relaunched tool: the recorder
    bind-mounted over /bin/busybox, and the recorder as the package's own
    update tool, keep every argument vector."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pkg_path = "/tmp/srv/pkg/Program.bin"
        cls.pkg = make_package(cls.pkg_path, 5000, inner="REC", tool=True)
        bind_recorder_over("/bin/busybox")

    def setUp(self):
        super().setUp()
        set_recorder("applet", package=self.pkg_path)
        set_recorder("tool")

    def argvs(self, kind):
        return [run["argv"] for run in recorded_runs(kind)]

    def test_tftp_values_reach_the_applet_unchanged(self):
        rc, out = update("-tftp", "127.0.0.1", "-path", HOSTILE, *CHECK)
        self.assert_checked(rc, out)
        self.assertEqual(self.argvs("applet"), [["/bin/busybox", "tftp", "-g", "-r", HOSTILE + "/Program.bin", "-l",
                                                  "/tmp/Program.bin", "127.0.0.1", "-b", "8192"]])
        self.assertFalse(os.path.exists("/tmp/pwned"))
        # The applet's standard error is appended to the update log.
        self.assertIn("recorder: applet run 1", log_text())

    def test_ftp_values_reach_the_applet_unchanged(self):
        rc, out = update("-ftp", "127.0.0.1", "-u", HOSTILE + "u", "-p", HOSTILE + "p", "-path", HOSTILE, *CHECK)
        self.assert_checked(rc, out)
        self.assertEqual(self.argvs("applet"), [["/bin/busybox", "ftpget", "-u", HOSTILE + "u", "-p", HOSTILE + "p", "--",
                                                  "127.0.0.1", "/tmp/Program.bin", HOSTILE + "/Program.bin"]])
        self.assertFalse(os.path.exists("/tmp/pwned"))
        self.assertNotIn(HOSTILE + "p", log_text())
        self.assertNotIn(HOSTILE + "p", out)

    def test_three_failed_runs_take_three_pauses(self):
        # Real pauses: the flow runs at its own speed here.
        set_recorder("applet", exit_code=1)
        env = tool_env(scale=None)
        failed_at = None
        lines = []
        with subprocess.Popen([UPDATE, "-tftp", "127.0.0.1", *CHECK], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env) as proc:
            for raw in proc.stdout:
                lines.append(raw.decode(errors="replace"))
                if raw.decode(errors="replace").rstrip("\n") == FAILED_LINE:
                    failed_at = time.time()
            rc = proc.wait(60)
        out = "".join(lines)
        runs = recorded_runs("applet")
        self.assertEqual(len(runs), 3, out)
        self.assertIsNotNone(failed_at, out)
        # A pause of one second after every failed run, the third included,
        # timed from the end of the run (the run itself may be slow on a
        # loaded machine; the pause is the tool's).
        gaps = [b["time"] - a["end"] for a, b in zip(runs, runs[1:])] + [failed_at - runs[-1]["end"]]
        for gap in gaps:
            self.assertGreaterEqual(gap, 1.0, gaps)
            self.assertLess(gap, 1.9, gaps)
        self.assertEqual(rc - 256, -1)
        self.assert_in_order(out, "loading Program.bin....\n" + FAILED_LINE + "\nGet remote bin file failed.\n",
                             "load or update failed!err:-1\n")
        self.assertEqual(log_text().count("recorder: applet run"), 3)
        self.assert_not_rebooted()

    def test_local_directory_runs_nothing(self):
        data = make_package("/tmp/usb stick/Program.bin", 3000, inner="LOCAL")
        rc, out = update("-local", "/tmp/usb stick", *CHECK)
        self.assert_checked(rc, out)
        self.assertEqual(self.argvs("applet"), [])
        self.assertIn("]open file:/tmp/usb stick/Program.bin", log_text())
        self.assertIn("]read head:LOCAL$$A1001P02$", log_text())
        self.assertFalse(os.path.exists(PACKAGE))
        self.assertEqual(read("/tmp/usb stick/Program.bin", "rb"), data)
        # No network fetch, no installation: the services keep running.
        self.assertEqual(standin_calls(), [])

    def test_short_package_loads_and_missing_one_fails(self):
        write("/tmp/short/Program.bin", b"V1$x$P$1$")
        rc, out = update("-local", "/tmp/short", *CHECK)
        # The head is read; the sub-image table is what fails.
        self.assertIn("]read head:V1$x$P$1$, compatlist: ", log_text())
        self.assertNotIn("Get version failed", out)
        self.assert_in_order(out, "update failed! please try again!\n", "load or update failed!err:-1\n")
        self.assertEqual(rc, -1)
        self.assert_not_rebooted()
        rc, out = update("-local", "/tmp/none", *CHECK)
        self.assertEqual(rc, -1)
        self.assert_in_order(out, "Get version failed (error No such file or directory)\ncompare version failed.\n",
                             "load or update failed!err:-1\n")
        self.assert_not_rebooted()

    def test_check_only_never_reboots_whatever_the_reboot_flag(self):
        # -check alone keeps the device up, beside -w and beside an explicit
        # -r, whether the check passes or fails.
        make_package("/tmp/flags/Program.bin", 3000, inner="FLAGS")
        for flags in ((), ("-w",), ("-r",)):
            with self.subTest(flags=flags):
                self.terms_before = len(sigterms())
                rc, out = update("-local", "/tmp/flags", *CHECK, *flags)
                self.assert_checked(rc, out)
                self.assertNotIn("reboot", out)
                rc, out = update("-local", "/tmp/none", *CHECK, *flags)
                self.assert_failed_check(rc, out)
                self.assertNotIn("reboot", out)

    def test_relaunch_gets_directory_and_options_as_single_arguments(self):
        # An option this tool does not know hands the request to the
        # package's own tool, on the package's directory.
        directory = "/tmp/my pkg;x"
        make_package(directory + "/Program.bin", 4000, inner="OWN", tool=True)
        set_recorder("tool", exit_code=3)
        unknown = ["-x;touch${IFS}/tmp/pwned", "$(touch${IFS}/tmp/pwned)"]
        rc, out = update("-local", directory, "all", "-f", *unknown)
        self.assertEqual(self.argvs("tool"), [["/tmp/busybox", "update", "-local", directory + "/", "all", "-f"]
                                              + unknown + ["-loop"]])
        line = ("/tmp/busybox update -local '/tmp/my pkg;x/' all -f '-x;touch${IFS}/tmp/pwned' "
                "'$(touch${IFS}/tmp/pwned)' -loop")
        self.assert_in_order(out, "Launch update cmd (%s)\n" % line, "Launch update cmd (%s) failed\n" % line)
        # The tool's status 3 is no status of an update run: a plain failure.
        self.assertEqual(rc, -1)
        self.assertFalse(os.path.exists("/tmp/pwned"))
        self.assertEqual(self.argvs("applet"), [])
        # The hand-over comes before the log is opened, stops nothing and
        # does not reboot.
        self.assertEqual(log_text(), "")
        self.assertEqual(standin_calls(), [])
        self.assert_not_rebooted()

    # The package's tool's exit status (None: killed by a signal) and the run's result: a status
    # an update run ends with passes through; any other (1, 127, the download codes 2 and 4,
    # which a run on the local package it is given never ends with, a kill) is a failure, logged
    # with the tool's own status.
    VERDICTS = [(0, 0), (255, -1), (254, -2), (253, -3), (252, -4), (251, -5),
                (1, -1), (2, -1), (4, -1), (3, -1), (127, -1), (None, -1)]

    def test_carried_tools_verdict_reaches_the_caller(self):
        directory = "/tmp/verdict"
        make_package(directory + "/Program.bin", 4000, inner="OWN", tool=True)
        # Unknown words hand the request over; a known request whose package carries its own
        # tool is handed over by the installation.
        for path, words in (("relaunch", ["all", "-zz"]), ("installation", ["all", "-w"])):
            for status, result in self.VERDICTS:
                with self.subTest(path=path, status=status):
                    clean_tmp()
                    if status is None:
                        set_recorder("tool", action="killself")
                    else:
                        set_recorder("tool", exit_code=status)
                    rc, out = update("-local", directory, *words)
                    self.assertEqual(len(self.argvs("tool")), 1, out)
                    self.assertEqual(rc, result, out)
                    if status is None:
                        self.assertIn("the package's tool ended without an exit status", out)
                    elif result == -1 and status != 255:
                        self.assertIn("the package's tool ended with status %d, which no update run ends with: "
                                      "the update failed" % status, out)
                    else:
                        self.assertNotIn("the package's tool ended", out)

    def test_failed_erase_ends_with_a_documented_status(self):
        # The installation's own writer: no flash in the namespace, so its erase program ends
        # with a status of its own, which no update run ends with.
        make_package("/tmp/erase/Program.bin", 4000, inner="ERASE")
        rc, out = update("-local", "/tmp/erase", "program", "-w")
        self.assert_in_order(out, "Erase flash failed.\n", "update Program.bin failed! ulRet=1\n")
        self.assertEqual(rc, -1, out)

    def test_relaunch_hands_words_over_as_words(self):
        # Words that hold blanks stay whole: "-p " never becomes an option
        # "-p" that takes the appended "-loop" as its value.
        words = ["-p ", "two words", "\tx"]
        rc, out = update("-local", os.path.dirname(self.pkg_path), "all", "-w", *words)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.argvs("tool"), [["/tmp/busybox", "update", "-local", os.path.dirname(self.pkg_path) + "/",
                                               "all", "-w"] + words + ["-loop"]])
        line = "/tmp/busybox update -local %s/ all -w '-p ' 'two words' '\tx' -loop" % os.path.dirname(self.pkg_path)
        self.assertIn("Launch update cmd (%s)\n" % line, out)
        self.assert_not_rebooted()

    def test_relaunch_runs_the_packages_tool_only_out_of_a_whole_package(self):
        # The last payload byte changed: the CRC refuses the package before
        # its tool is extracted, in a check as in an installation; -f skips
        # the CRC here as it does for the installation's hand-over.
        directory = "/tmp/crcpkg"
        data = bytearray(make_package(directory + "/Program.bin", 4000, inner="OWN", tool=True))
        data[-1] ^= 0x01
        write(directory + "/Program.bin", bytes(data))
        for flags, hands_over in ((["-check"], False), ([], False), (["-f"], True)):
            with self.subTest(flags=flags):
                set_recorder("tool")
                if os.path.exists("/tmp/busybox"):
                    os.unlink("/tmp/busybox")
                rc, out = update("-local", directory, "all", *flags, "-newopt")
                if hands_over:
                    self.assertEqual(len(self.argvs("tool")), 1, out)
                    continue
                self.assertEqual(rc, -4, out)
                self.assert_in_order(out, "update check crc failed.\n", "RelocateUpdate failed.\n")
                self.assertEqual(self.argvs("tool"), [])
                self.assertFalse(os.path.exists("/tmp/busybox"))
                self.assertEqual(read(RATE_FILE), "101")
                self.assert_not_rebooted()

    def test_check_that_cannot_relocate_ends_without_reboot(self):
        # The copy into RAM fails (a directory stands where it goes): a check
        # ends with its status, a full run reboots as a failed start does.
        subprocess.run(["rm", "-rf", "/tmp/memupdate"], check=True)
        os.makedirs("/tmp/memupdate/blocked")
        self.addCleanup(subprocess.run, ["rm", "-rf", "/tmp/memupdate"], check=True)
        for options, reboots in ((["all", "-check"], False), (["all"], True)):
            with self.subTest(options=options):
                before = len(sigterms())
                rc, out = update("-local", os.path.dirname(self.pkg_path), *options)
                self.assertEqual(rc, -1, out)
                self.assertEqual(len(sigterms()) > before, reboots, out)
                self.assertEqual(self.argvs("tool"), [])

    def test_runtime_files_go_only_for_a_package_that_passed_every_check(self):
        # /var/runtime lies on the configuration partition: its modules and
        # scripts are removed right before the first write, never for a
        # package refused on its CRC or its version.
        data = bytearray(make_package("/tmp/badcrc/Program.bin", 4000, inner="OWN"))
        data[-1] ^= 0x01
        write("/tmp/badcrc/Program.bin", bytes(data))
        make_package("/tmp/older/Program.bin", 4000, inner="OLD", pub=DEVICE_PUB)
        runtime = ["/var/runtime/driver.ko", "/var/runtime/start.sh"]
        for directory, options, code in (("/tmp/badcrc", ["all"], -4), ("/tmp/older", ["all"], -2),
                                         (os.path.dirname(self.pkg_path), ["all", "-w"], 0)):
            with self.subTest(package=directory):
                set_recorder("tool")
                for path in runtime:
                    write(path, "kept\n")
                rc, out = update("-local", directory, *options)
                self.assertEqual(rc, code, out)
                self.assertEqual([os.path.exists(p) for p in runtime], [code != 0] * 2, out)
                self.assertEqual(len(self.argvs("tool")), 1 if code == 0 else 0, out)

    def test_relaunch_after_a_tftp_fetch(self):
        rc, out = update("-tftp", "127.0.0.1", "program", "-w", "-newopt")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.argvs("applet"), [["/bin/busybox", "tftp", "-g", "-r", "Program.bin", "-l",
                                                  "/tmp/Program.bin", "127.0.0.1", "-b", "8192"]])
        self.assertEqual(self.argvs("tool"), [["/tmp/busybox", "update", "-local", "/tmp/", "program", "-w",
                                               "-newopt", "-loop"]])
        self.assertIn("Launch update cmd (/tmp/busybox update -local /tmp/ program -w -newopt -loop)\n", out)
        self.assertNotIn("failed", out)
        self.assert_not_rebooted()


class SingleImageTests(FetchCase):
    """The single-image mode (-debug) fetches with the same applets. Its
    flash write retries for ten seconds and its failure runs a shell line
    with six seconds of sleeps, so it runs beside the stall suites."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        bind_recorder_over("/bin/busybox")

    def setUp(self):
        super().setUp()
        set_recorder("applet")

    def argvs(self, kind):
        return [run["argv"] for run in recorded_runs(kind)]

    def test_single_image_values_reach_the_applet_unchanged(self):
        # The recorder fetches nothing, so the image is missing after the
        # fetch: the partition is left alone (no erase) and the run ends in
        # its shell reboot line.
        rc, out = update("-debug", "-tftp", "127.0.0.1", "-path", HOSTILE, "uImage")
        self.assertEqual(self.argvs("applet"), [["/bin/busybox", "tftp", "-g", "-r", HOSTILE + "/uImage", "-l",
                                                  "/tmp/uImage", "127.0.0.1", "-b", "8192"]])
        self.assertFalse(os.path.exists("/tmp/pwned"))
        self.assertIn("]loading cmd: ", log_text())
        # The reason is shown on the console too, not only logged.
        self.assert_in_order(out, "image file /tmp/uImage missing\n", "update uImage failed.\n")
        self.assert_in_order(out, "update uImage failed.\n", "load or update failed!\n")
        self.assertNotEqual(rc, 0)
        self.assertIn("reboot ", standin_calls())

    def test_failed_write_ends_with_a_documented_status(self):
        # No erase program and no flash in the namespace: the write fails, and
        # the run ends with the plain failure, never a program's own status.
        write("/tmp/raw/uImage", bytes(range(256)) * 16)
        rc, out = update("-debug", "-local", "/tmp/raw", "uImage")
        self.assert_in_order(out, "update uImage failed.\n", "load or update failed!\n")
        self.assertEqual(rc, -1, out)


class StatusFileTests(FetchCase):
    """Progress values that only an installation by the tool itself
    publishes (it writes flash, which the emulator covers), through the
    probe: the same status and progress file code on the real files."""

    def test_installation_values_fill_second_half(self):
        steps = ["url", "http://127.0.0.1/x", "save", 0, 100]
        for value in (20, 60, 65, 70, 80, 85, 99, 100):
            steps += ["rate", value]
        rc, out = probe(*steps)
        results = probe_results(out)
        self.assertEqual([r["progress"] for r in results[2:]], [60, 80, 82, 85, 90, 92, 99, 100], out)
        self.assertEqual(read(RATE_FILE), "100")
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:100")

    def test_shorter_record_reads_back_as_written(self):
        rc, out = probe("url", "http://127.0.0.1/x", "save", 0, 57, "save", 0, 7, "read")
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:7")
        self.assertIn("probe: read stat=0 rate=7\n", out)
        self.assertEqual(read(RATE_FILE), "3")


class HttpCase(FetchCase):
    PORT = 8080
    SCHEME = "http"
    TLS = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = "/tmp/srv/www"
        cls.log = "/tmp/srv/http-%d.log" % cls.PORT
        cls.pkg = make_package(cls.root + "/pkg.bin", 300000, inner="WEB", tool=True)
        tls = self_signed_cert("/tmp/srv/tls") if cls.TLS else None
        cls.server = http_server(cls.root, cls.PORT, cls.log, tls=tls)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        super().setUp()
        set_recorder("tool")

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.SCHEME, self.PORT, path)

    def requests(self):
        return read(self.log).splitlines() if os.path.exists(self.log) else []

    def download(self, path, *options):
        before = len(self.requests())
        rc, out = update("-mycloud", self.url(path), *(options or CHECK))
        return rc, out, self.requests()[before:]

    def assert_failed_download(self, rc, out, stat):
        """A check-only download that failed with status stat: the run ends
        with that same code."""
        self.assertIn("Download failed err is[%d]\n" % stat, out)
        self.assert_failed_check(rc, out, stat)
        self.assertFalse(os.path.exists(STAT_FILE))


class HttpTests(HttpCase):
    def test_download_is_checked_and_the_progress_ends_at_half(self):
        rc, out, asked = self.download("/files/pkg.bin")
        self.assert_checked(rc, out)
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)
        self.assertEqual(asked, ["GET /files/pkg.bin range=-"])
        self.assertNotIn("Http breakpoint", out)
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:100")
        # The download fills the first half of the scale; a check publishes
        # nothing after it.
        self.assertEqual(read(RATE_FILE), "50")
        # Unlike a TFTP or FTP fetch, an HTTP check leaves the services running.
        self.assertEqual(standin_calls(), [])

    def test_full_run_hands_over_with_merged_progress_and_reboots(self):
        rc, out, asked = self.download("/files/pkg.bin", "all")
        self.assertEqual(rc, 0, out)
        runs = recorded_runs("tool")
        self.assertEqual([r["argv"] for r in runs], [["/tmp/busybox", "update", "-local", "/tmp/", "all", "-w",
                                                      "-loop"]])
        # The hand-over's 20 is folded with the finished download's 100.
        self.assertEqual((runs[0]["update_rate"], runs[0]["download_stat"]), ("60", "Stat:0,DownladRate:100"))
        self.assertEqual(read(RATE_FILE), "100")
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:100")
        self.assertIn("Update success. System reboot now...", out)
        self.assert_rebooted()
        self.assertEqual(standin_calls(), SERVICE_STOP)
        self.assertEqual(read(RECORD_FILE).splitlines()[:2], ["Previous Verion: INNER1", "Upgraded Verion: WEB"])
        # The package's second name for the hand-over is gone with it.
        self.assertFalse(os.path.exists(PACKAGE))
        self.assertFalse(os.path.exists("/tmp/lnAll.bin"))

    def test_status_file_lost_or_changed_during_installation_is_not_the_runs_status(self):
        # The package's own tool removes the status file, or puts a link
        # to itself in its place: the run's status is its own, and the
        # update succeeds (and reboots) as without it.
        for action in ("rmstat", "loopstat"):
            with self.subTest(action=action):
                clean_tmp()
                self.terms_before = len(sigterms())
                set_recorder("tool", action=action)
                rc, out, asked = self.download("/files/pkg.bin", "all")
                self.assertEqual(len(recorded_runs("tool")), 1)
                self.assertNotIn("Download failed err is", out)
                self.assertEqual(rc, 0, out)
                self.assertNotIn("Update failed. System reboot soon...", out)
                self.assertEqual(read(RATE_FILE), "100")
                self.assert_rebooted()

    def test_failure_after_the_download_is_101_unmerged(self):
        make_package(self.root + "/old.bin", 20000, inner="OLD", pub=DEVICE_PUB, seed=5)
        rc, out, asked = self.download("/files/old.bin", "all")
        self.assertIn("Local version bigger than or equal as update version, not need update!", out)
        self.assertEqual(rc, -2, out)
        self.assertEqual(read(RATE_FILE), "101")
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:100")
        self.assertIn("Update failed. System reboot soon...", out)
        self.assert_rebooted()

    def test_second_call_with_package_present_does_nothing(self):
        rc, out, asked = self.download("/files/pkg.bin")
        self.assert_checked(rc, out)
        files = {p: (read(p, "rb"), os.stat(p).st_mtime_ns) for p in (STAT_FILE, RATE_FILE, PACKAGE)}
        rc, out, asked = self.download("/files/pkg.bin")
        self.assert_checked(rc, out)
        self.assertEqual(asked, [])
        self.assertEqual({p: (read(p, "rb"), os.stat(p).st_mtime_ns) for p in (STAT_FILE, RATE_FILE, PACKAGE)}, files)

    def test_three_redirects_pass_four_fail(self):
        rc, out, asked = self.download("/redirect/3/pkg.bin")
        self.assert_checked(rc, out)
        self.assertEqual(len(asked), 4)
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)
        clean_tmp()
        rc, out, asked = self.download("/redirect/4/pkg.bin")
        self.assert_failed_download(rc, out, 4)
        self.assertEqual(len(asked), 4)
        self.assert_in_order(out, "Http breakpoint transmission fails. err is 47/302\n", "Download failed err is[4]\n",
                             "Fail to call curl_easy_perform, err:47\ndownload version failed.\n"
                             "Get remote bin file failed.\nGet remote bin file failed.\ncompare version failed.\n")

    def test_size_floor(self):
        # Packages of exactly 10239 and 10240 bytes (a 4096-byte head).
        make_package(self.root + "/p10239.bin", 10239 - 4096, inner="S1", seed=6)
        small = make_package(self.root + "/p10240.bin", 10240 - 4096, inner="S2", seed=7)
        rc, out, asked = self.download("/files/p10239.bin")
        self.assert_failed_download(rc, out, 2)
        self.assert_in_order(out, "Download failed err is[2]\n", "File too small, maybe no file on website.\n")
        self.assertEqual(out.count("File too small"), 1, out)
        clean_tmp()
        rc, out, asked = self.download("/files/p10240.bin")
        self.assert_checked(rc, out)
        self.assertEqual(read(PACKAGE, "rb"), small)

    def test_no_announced_length_is_too_small(self):
        rc, out, asked = self.download("/nolength/pkg.bin")
        self.assert_failed_download(rc, out, 2)
        self.assertIn("File too small, maybe no file on website.", out)

    def test_error_page_is_not_a_package(self):
        rc, out, asked = self.download("/notfound")
        self.assert_failed_download(rc, out, 4)
        self.assertIn("Http breakpoint transmission fails. err is 0/404\n", out)
        self.assertIn("Fail to call curl_easy_perform, err:22\n", out)

    def test_failed_download_ends_with_its_own_status_however_late_the_worker_reports_it(self):
        # The clean-up after a failed transfer runs between the failure's
        # status record and the worker's report of it; a slow rm holds that
        # moment over several polls of the watch, which must still end with 4.
        slow_rm = os.path.join(STANDIN_DIR, "rm")
        write(slow_rm, '#!/bin/sh\n/bin/rm "$@"\nexec sleep 0.5\n', 0o755)
        try:
            rc, out, asked = self.download("/notfound")
        finally:
            os.unlink(slow_rm)
        self.assert_failed_download(rc, out, 4)
        self.assertNotIn("err:-1", out)

    def test_target_that_cannot_be_opened(self):
        # A directory that holds files stands where the package is made; a
        # link or an empty directory there would just be removed.
        os.mkdir(PACKAGE)
        write(os.path.join(PACKAGE, "x"), "x")
        try:
            rc, out, asked = self.download("/files/pkg.bin")
        finally:
            shutil.rmtree(PACKAGE, ignore_errors=True)  # the failure's clean-up may have removed it
        self.assertEqual(rc, -1, out)
        self.assert_in_order(out, PACKAGE + " is in the way and cannot be removed (error Directory not empty)\n",
                             "Fail to open file\ndownload version failed.\n", "load or update failed!err:-1\n")
        self.assertEqual(read(STAT_FILE), "Stat:1,DownladRate:0")
        self.assertEqual(asked, [])
        self.assert_not_rebooted()

    def test_status_file_that_cannot_be_made_fails_init(self):
        os.mkdir(STAT_FILE)
        write(os.path.join(STAT_FILE, "x"), "x")
        try:
            rc, out, asked = self.download("/files/pkg.bin")
        finally:
            shutil.rmtree(STAT_FILE)
        self.assertEqual(rc, -1, out)
        self.assert_in_order(out, STAT_FILE + " is in the way and cannot be removed (error Directory not empty)\n"
                             "failed to open\nfailed to init download stat\ndownload version failed.\n")
        self.assertEqual(asked, [])
        self.assert_not_rebooted()


class HttpStallResumeTests(HttpCase):
    PORT = 8081

    def test_stall_after_some_bytes_resumes_from_there(self):
        total = len(self.pkg)
        stalled = total * 575 // 1000  # 57 percent of the package
        self.assertEqual(stalled * 100 // total, 57)
        path = "/stall/%d/pkg.bin" % stalled
        env = tool_env(scale=None)  # the watch's stall limit must stay above libcurl's 30 s
        start = time.monotonic()
        proc = subprocess.Popen([UPDATE, "-mycloud", self.url(path), *CHECK], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        # While the server holds the transfer, the status file shows the
        # download at 57 and the progress file its half, 28.
        seen = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and len(seen) < 5:
            stat = read(STAT_FILE) if os.path.exists(STAT_FILE) else ""
            rate = read(RATE_FILE) if os.path.exists(RATE_FILE) else ""
            if stat == "Stat:0,DownladRate:57" and rate:
                seen.append(rate)
            time.sleep(0.2)
        out = proc.communicate(timeout=120)[0].decode(errors="replace")
        self.assertEqual(seen, ["28"] * 5, out)
        self.assertGreaterEqual(time.monotonic() - start, 30.0)
        self.assert_checked(proc.returncode, out)
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)
        self.assertEqual(self.requests(), ["GET %s range=-" % path, "GET %s range=bytes=%d-" % (path, stalled)])
        self.assert_in_order(out, "Http breakpoint transmission fails. err is 28/200\n",
                             "Http breakpoint transmission fails. err is 0/206\n")
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:100")


class RepeatedStalls:
    """A download that stalls at each offset of STALLS in turn: every
    resume asks for the range from all the bytes held, not from what the
    attempt before it brought, and the package ends byte for byte."""
    STALLS = ()  # fractions of the package

    def test_each_resume_starts_at_the_bytes_held(self):
        total = len(self.pkg)
        offsets = [int(total * f) for f in self.STALLS]
        path = "/stalls/%s/pkg.bin" % ",".join(map(str, offsets))
        # At the suite's time scale the watch waits 60 s without progress,
        # twice libcurl's 30 s that end each stalled attempt.
        rc, out = update("-mycloud", self.url(path), *CHECK, timeout=60 + 45 * len(offsets))
        self.assert_checked(rc, out)
        self.assertEqual(self.requests(), ["GET %s range=-" % path] +
                         ["GET %s range=bytes=%d-" % (path, held) for held in offsets])
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)


# One suite per row: each stall waits for libcurl's 30 s, so the rows run at
# the same time (concurrent.sh) rather than one after another.
REPEATED_STALLS = {"Twice": (0.3, 0.6), "ThreeTimes": (0.2, 0.45, 0.7)}
for _row, _stalls in REPEATED_STALLS.items():
    _name = "HttpStalls%sTests" % _row
    globals()[_name] = type(_name, (RepeatedStalls, HttpCase), {"PORT": 8084, "STALLS": _stalls})


class HttpTrickleTests(HttpCase):
    PORT = 8083
    # The watch's stall time (601 polls) scaled to 42 s: above libcurl's
    # 30 s without a byte that ends the first attempt, below the trickle.
    SCALE = "0.07"
    TRICKLE = 60

    def test_trickle_after_a_stall_is_no_stall(self):
        total = len(self.pkg)
        stalled = total // 2
        path = "/trickle/%d/%d/pkg.bin" % (stalled, self.TRICKLE)
        env = tool_env(scale=self.SCALE)
        proc = subprocess.Popen([UPDATE, "-mycloud", self.url(path), *CHECK], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        # The published rate only ever rises, through the stall and the resume.
        rates = []
        deadline = time.monotonic() + 240  # the run takes about 95 s
        while proc.poll() is None and time.monotonic() < deadline:
            stat = read(STAT_FILE) if os.path.exists(STAT_FILE) else ""
            if stat.startswith("Stat:0,DownladRate:"):
                rate = int(stat.rpartition(":")[2])
                if not rates or rates[-1] != rate:
                    rates.append(rate)
            time.sleep(0.1)
        out = proc.communicate(timeout=30)[0].decode(errors="replace")
        final = int(read(STAT_FILE).rpartition(":")[2])
        if rates[-1:] != [final]:
            rates.append(final)
        self.assert_checked(proc.returncode, out)
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)
        self.assertEqual(self.requests(), ["GET %s range=-" % path, "GET %s range=bytes=%d-" % (path, stalled)])
        self.assertEqual(rates, sorted(rates), out)
        self.assertIn(50, rates, out)
        self.assertEqual(rates[-1], 100, out)


class HttpsStallResumeTests(HttpStallResumeTests):
    """The same stall and resume over HTTPS with libcurl's default
    verification: the server's own certificate (for IP 127.0.0.1) is all
    that the built-in CA bundle holds, on a tmpfs over the bundle's
    directory in this suite's own mount namespace, so both attempts verify
    it."""
    PORT = 8444
    SCHEME = "https"
    TLS = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        out = subprocess.run([os.environ["HTTPS_PROBE"], "--ca"], capture_output=True, text=True, check=True).stdout
        cls.bundle = dict(line.split(" ", 1) for line in out.splitlines() if " " in line).get("cainfo", "")
        assert cls.bundle.startswith("/"), "libcurl names no CA bundle: %r" % out
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", os.path.dirname(cls.bundle)], check=True)
        write(cls.bundle, read("/tmp/srv/tls/cert.pem"))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", os.path.dirname(cls.bundle)], check=True)
        super().tearDownClass()


class HttpStallStartTests(HttpCase):
    PORT = 8082

    def test_stall_before_first_byte_fails(self):
        rc, out, asked = self.download("/stallstart/pkg.bin")
        self.assert_failed_download(rc, out, 4)
        self.assertEqual(len(asked), 1)
        self.assert_in_order(out, "Http breakpoint transmission fails. err is 28/200\n", "Download failed err is[4]\n",
                             "Fail to call curl_easy_perform, err:28\n")

    def test_failed_run_ends_its_download(self):
        # The watch's 601 polls scaled to 6 s give up long before libcurl's
        # 30 s: the failed run ends the download at once, without a resume.
        before = len(self.requests())
        rc, out = update("-mycloud", self.url("/stallstart/pkg.bin"), *CHECK, scale="0.01")
        self.assertEqual(rc, -5, out)
        self.assertEqual(len(self.requests()) - before, 1, out)
        self.assert_in_order(out, "load or update failed!err:-5\n", "Http breakpoint transmission fails. err is 42/200\n",
                             "Download failed err is[4]\n", "Fail to call curl_easy_perform, err:42\n")
        self.assertEqual(out.count("Http breakpoint transmission fails."), 1, out)


class HttpInterruptTests(HttpCase):
    """A transfer cut part-way by a closed or a reset connection, or a
    resumed attempt answered with nothing, goes on from all the bytes held:
    each Range starts where the file ends, and the file is the package."""
    PORT = 8090

    def cut_download(self, plan):
        total = len(self.pkg)
        offsets = [int(step.partition("@")[2] or 0) * total // 100 for step in plan]
        steps = ",".join(step.partition("@")[0] + ("@%d" % o if "@" in step else "") for step, o in zip(plan, offsets))
        path = "/cut/%s/pkg.bin" % steps
        rc, out, asked = self.download(path)
        return rc, out, asked, path, offsets

    def test_interrupted_attempts_resume_from_the_bytes_held(self):
        # Each step's percentage is where that cut leaves the file; "nothing"
        # and "empty" cuts come on a resumed attempt and bring no byte.
        cases = [
            # (plan, the Range of each request, the attempts' codes)
            (["close@40"], [None, 40], ["18/200", "0/206"]),
            (["reset@30"], [None, 30], ["56/200", "0/206"]),
            (["reset@30", "close@70"], [None, 30, 70], ["56/200", "18/206", "0/206"]),
            (["close@10", "reset@45", "close@80"], [None, 10, 45, 80], ["18/200", "56/206", "18/206", "0/206"]),
            (["close@50", "nothing", "nothing"], [None, 50, 50, 50], ["18/200", "52/0", "52/0", "0/206"]),
        ]
        for plan, ranges, codes in cases:
            with self.subTest(plan=plan):
                clean_tmp()
                rc, out, asked, path, offsets = self.cut_download(plan)
                total = len(self.pkg)
                want = ["GET %s range=%s" % (path, "-" if r is None else "bytes=%d-" % (r * total // 100))
                        for r in ranges]
                self.assertEqual(asked, want, out)
                self.assert_checked(rc, out)
                self.assertEqual(read(PACKAGE, "rb"), self.pkg)
                self.assert_in_order(out, *["Http breakpoint transmission fails. err is %s\n" % c for c in codes])
                self.assertEqual(out.count("Http breakpoint transmission fails."), len(codes), out)
                self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:100")

    def test_a_server_that_keeps_answering_nothing_ends_the_download(self):
        # Three empty attempts in a row are retried; the fourth is final.
        rc, out, asked, path, offsets = self.cut_download(["close@50"] + ["nothing"] * 4)
        held = offsets[0]
        self.assertEqual(asked, ["GET %s range=-" % path] + ["GET %s range=bytes=%d-" % (path, held)] * 4, out)
        self.assert_failed_download(rc, out, 4)
        self.assert_in_order(out, "Http breakpoint transmission fails. err is 18/200\n",
                             *["Http breakpoint transmission fails. err is 52/0\n"] * 4,
                             "Download failed err is[4]\n", "Fail to call curl_easy_perform, err:52\n")
        self.assertFalse(os.path.exists(PACKAGE))

    def test_a_first_attempt_with_nothing_is_final(self):
        rc, out, asked, path, offsets = self.cut_download(["nothing"])
        self.assertEqual(asked, ["GET %s range=-" % path], out)
        self.assert_failed_download(rc, out, 4)
        self.assertIn("Fail to call curl_easy_perform, err:52\n", out)


class HttpEmptyResumeTests(HttpCase):
    """A resumed attempt that the server answers with its headers and then
    nothing (libcurl's 30 s stall limit, with no byte) is tried again from
    the same offset."""
    PORT = 8091

    def test_resumed_attempt_that_stalls_before_its_first_byte_is_tried_again(self):
        total = len(self.pkg)
        held = total // 2
        path = "/cut/stall@%d,empty/pkg.bin" % held
        rc, out = update("-mycloud", self.url(path), *CHECK, scale=None, timeout=240)
        self.assertEqual(self.requests(), ["GET %s range=-" % path, "GET %s range=bytes=%d-" % (path, held),
                                           "GET %s range=bytes=%d-" % (path, held)], out)
        self.assert_checked(rc, out)
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)
        self.assert_in_order(out, "Http breakpoint transmission fails. err is 28/200\n",
                             "Http breakpoint transmission fails. err is 28/206\n",
                             "Http breakpoint transmission fails. err is 0/206\n")


class HttpsTests(HttpCase):
    PORT = 8443
    SCHEME = "https"
    TLS = True

    def test_self_signed_server_is_refused(self):
        rc, out, asked = self.download("/files/pkg.bin")
        self.assert_failed_download(rc, out, 4)
        self.assertIn("Fail to call curl_easy_perform, err:60\n", out)
        self.assertEqual(asked, [])


if __name__ == "__main__":
    unittest.main()
