"""Fetching the package by TFTP, FTP, local path and HTTP(S), and the status
files, through the real fetch code (the probe) inside isolated namespaces."""
import os
import subprocess
import time
import unittest

from fetch_support import (LOG_FILE, PACKAGE, RATE_FILE, STAT_FILE, Server, clean_tmp, http_server,
                           install_recorder, log_text, make_package, probe, probe_results, read, recorded_runs,
                           reset_recorder, self_signed_cert, tftp_server)

HOSTILE = "a b;touch /tmp/pwned;'\"q"
FAILED_LINE = "load bin file failed! please try again!"


class FetchCase(unittest.TestCase):
    def setUp(self):
        clean_tmp()
        if os.path.exists(LOG_FILE):
            os.unlink(LOG_FILE)


class TftpTests(FetchCase):
    """The BusyBox tftp applet against tftpd-hpa on 127.0.0.1:69."""

    @classmethod
    def setUpClass(cls):
        cls.root = "/tmp/srv/tftp"
        cls.top = make_package(cls.root + "/Program.bin", 300000, inner="TOP")
        cls.sub = make_package(cls.root + "/fw/v2/Program.bin", 200000, inner="SUB", seed=2)
        os.chmod(cls.root, 0o755)
        cls.server = tftp_server(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_without_path_asks_for_program_bin(self):
        rc, out = probe("load", 0, "127.0.0.1", "vorpe", "vorpe", 0, "", "")
        self.assertEqual(rc, 0, out)
        self.assertEqual(read(PACKAGE, "rb"), self.top)
        self.assertIn("loading Program.bin....\ndone!\n", out)
        self.assertIn("head=TOP$x$PUB-TOP$12345$ compat=BOARD_A$BOARD_B$", out)
        log = log_text()
        self.assertIn("]loading cmd: mkdir -p /tmp; /bin/busybox tftp -g -r Program.bin -l /tmp/Program.bin "
                      "127.0.0.1 -b 8192 2>>/var/log/update.log", log)
        self.assertIn("]open file:/tmp/Program.bin", log)
        self.assertIn("]read head:TOP$x$PUB-TOP$12345$, compatlist: BOARD_A$BOARD_B$", log)

    def test_with_path_asks_for_directory_slash_program_bin(self):
        rc, out = probe("load", 0, "127.0.0.1", "vorpe", "vorpe", 1, "fw/v2", "")
        self.assertEqual(rc, 0, out)
        self.assertIn("probe: name=fw/v2/Program.bin local=/tmp/Program.bin", out)
        self.assertEqual(read(PACKAGE, "rb"), self.sub)

    def test_missing_file_fails_three_times_with_pauses(self):
        start = time.monotonic()
        rc, out = probe("load", 0, "127.0.0.1", "vorpe", "vorpe", 1, "nothing/here", "")
        elapsed = time.monotonic() - start
        self.assertEqual(probe_results(out)[-1]["result"], -1, out)
        self.assertGreaterEqual(elapsed, 3.0)
        self.assertLess(elapsed, 8.0)
        self.assertIn(FAILED_LINE + "\nGet remote bin file failed.\n", out)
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
        cls.home = "/tmp/srv/ftp"
        cls.top = make_package(cls.home + "/Program.bin", 250000, inner="FTP")
        cls.sub = make_package(cls.home + "/my dir/Program.bin", 150000, inner="FTPSUB", seed=3)
        os.chmod("/tmp/srv", 0o755)
        hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=HOSTILE.encode(), check=True,
                                stdout=subprocess.PIPE).stdout.decode().strip()
        for name, line in (("passwd", "%s:x:4242:4242:fetch test:%s:/bin/sh\n" % (cls.USER, cls.home)),
                           ("shadow", "%s:%s:19000:0:99999:7:::\n" % (cls.USER, hashed))):
            copy = "/tmp/srv/" + name
            with open(copy, "w") as f:
                f.write(read("/etc/" + name) + line)
            os.chmod(copy, 0o644 if name == "passwd" else 0o640)
            subprocess.run(["mount", "--bind", copy, "/etc/" + name], check=True)
        os.makedirs("/tmp/srv/empty", exist_ok=True)
        conf = "/tmp/srv/vsftpd.conf"
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=21", "background=NO",
                "anonymous_enable=NO", "local_enable=YES", "write_enable=NO", "pam_service_name=vsftpd",
                "secure_chroot_dir=/tmp/srv/empty", "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
                "xferlog_enable=NO", "vsftpd_log_file=/tmp/srv/vsftpd.log", "pasv_enable=YES",
                "pasv_min_port=30000", "pasv_max_port=30100", "delay_failed_login=0", "utf8_filesystem=YES", ""]))
        cls.server = Server(["/usr/sbin/vsftpd", conf], ready_port=21)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_fetch_with_password_that_needs_quoting(self):
        rc, out = probe("load", 1, "127.0.0.1", self.USER, HOSTILE, 0, "", "")
        self.assertEqual(rc, 0, out)
        self.assertEqual(read(PACKAGE, "rb"), self.top)
        log = log_text()
        self.assertIn("]loading cmd: mkdir -p /tmp; /bin/busybox ftpget -u fetchtest -p ****** 127.0.0.1 "
                      "/tmp/Program.bin Program.bin 2>>/var/log/update.log", log)
        self.assertNotIn(HOSTILE, log)
        self.assertNotIn(HOSTILE, out)
        self.assertFalse(os.path.exists("/tmp/pwned"))

    def test_fetch_from_directory_with_blank(self):
        rc, out = probe("load", 1, "127.0.0.1", self.USER, HOSTILE, 1, "my dir", "")
        self.assertEqual(rc, 0, out)
        self.assertEqual(read(PACKAGE, "rb"), self.sub)
        self.assertIn("/tmp/Program.bin 'my dir/Program.bin' 2>>", log_text())

    def test_wrong_password_fails_after_three_runs(self):
        start = time.monotonic()
        rc, out = probe("load", 1, "127.0.0.1", self.USER, "wrong", 0, "", "")
        self.assertGreaterEqual(time.monotonic() - start, 3.0)
        self.assertEqual(probe_results(out)[-1]["result"], -1, out)
        self.assertIn(FAILED_LINE, out)
        self.assertEqual(log_text().count("ftpget: unexpected server response"), 3, log_text())


class ArgumentTests(FetchCase):
    """What exactly reaches the applets and the relaunched tool: a recorder
    bind-mounted over /bin/busybox (and placed at /tmp/busybox) keeps every
    argument vector."""

    @classmethod
    def setUpClass(cls):
        cls.pkg = make_package("/tmp/srv/pkg/Program.bin", 5000, inner="REC")
        install_recorder("/bin/busybox", package="/tmp/srv/pkg/Program.bin")

    def setUp(self):
        super().setUp()
        reset_recorder()

    def test_tftp_values_reach_the_applet_unchanged(self):
        rc, out = probe("load", 0, HOSTILE, "u", "p", 1, HOSTILE, "")
        self.assertEqual(rc, 0, out)
        self.assertEqual(recorded_runs(), [["/bin/busybox", "tftp", "-g", "-r", HOSTILE + "/Program.bin", "-l",
                                            "/tmp/Program.bin", HOSTILE, "-b", "8192"]])
        self.assertFalse(os.path.exists("/tmp/pwned"))
        # The applet's standard error is appended to the update log.
        self.assertIn("recorder: run 1", log_text())

    def test_ftp_values_reach_the_applet_unchanged(self):
        rc, out = probe("load", 1, HOSTILE, HOSTILE + "u", HOSTILE + "p", 1, HOSTILE, "")
        self.assertEqual(rc, 0, out)
        self.assertEqual(recorded_runs(), [["/bin/busybox", "ftpget", "-u", HOSTILE + "u", "-p", HOSTILE + "p",
                                            HOSTILE, "/tmp/Program.bin", HOSTILE + "/Program.bin"]])
        self.assertFalse(os.path.exists("/tmp/pwned"))
        self.assertNotIn(HOSTILE + "p", log_text())

    def test_three_failed_runs_take_three_pauses(self):
        start = time.monotonic()
        rc, out = probe("load", 0, "127.0.0.1", "u", "p", 0, "", "", env={"RECORDER_EXIT": "1"})
        elapsed = time.monotonic() - start
        self.assertEqual(len(recorded_runs()), 3)
        self.assertGreaterEqual(elapsed, 3.0)
        self.assertLess(elapsed, 6.0)
        self.assertEqual(probe_results(out)[-1]["result"], -1)
        self.assertIn("loading Program.bin....\n" + FAILED_LINE + "\nGet remote bin file failed.\n", out)
        self.assertEqual(log_text().count("recorder: run"), 3)

    def test_local_directory_runs_nothing(self):
        data = make_package("/tmp/usb stick/Program.bin", 3000, inner="LOCAL")
        rc, out = probe("load", 3, "", "", "", 1, "/tmp/usb stick", "")
        self.assertEqual(rc, 0, out)
        self.assertEqual(recorded_runs(), [])
        self.assertIn("head=LOCAL$x$PUB-LOCAL$12345$", out)
        self.assertIn("]open file:/tmp/usb stick/Program.bin", log_text())
        self.assertFalse(os.path.exists(PACKAGE))
        self.assertEqual(len(data), 4096 + 3000)

    def test_short_package_still_loads_and_missing_one_fails(self):
        os.makedirs("/tmp/short", exist_ok=True)
        with open("/tmp/short/Program.bin", "wb") as f:
            f.write(b"V1$x$P$1$")
        rc, out = probe("load", 2, "", "", "", 1, "/tmp/short", "")
        self.assertEqual(rc, 0, out)
        self.assertIn("head=V1$x$P$1$ compat=\n", out)
        rc, out = probe("load", 3, "", "", "", 1, "/tmp/none", "")
        self.assertEqual(probe_results(out)[-1]["result"], -1)
        self.assertIn("Get version failed (error No such file or directory)", out)

    def test_launch_passes_directory_as_one_argument(self):
        install_recorder("/tmp/busybox", bind=False)
        os.chmod("/tmp/busybox", 0o644)
        rc, out = probe("launch", "/tmp/my pkg;x/", "all -f ")
        self.assertEqual(rc, 0, out)
        self.assertTrue(os.stat("/tmp/busybox").st_mode & 0o111)
        self.assertEqual(recorded_runs(), [["/tmp/busybox", "update", "-local", "/tmp/my pkg;x/", "all", "-f",
                                            "-loop"]])
        self.assertIn("Launch update cmd (/tmp/busybox update -local '/tmp/my pkg;x/' all -f -loop)\n", out)

    def test_launch_with_no_options_and_a_failing_tool(self):
        install_recorder("/tmp/busybox", bind=False)
        rc, out = probe("launch", "/tmp/", "", env={"RECORDER_EXIT": "3"})
        self.assertEqual(recorded_runs(), [["/tmp/busybox", "update", "-local", "/tmp/", "-loop"]])
        self.assertEqual(probe_results(out)[-1]["result"], 3)
        self.assertIn("Launch update cmd (/tmp/busybox update -local /tmp/ -loop) failed\n", out)


class StatusFileTests(FetchCase):
    """The progress and download status files without a server."""

    def rates(self, *steps):
        rc, out = probe(*steps)
        return out, probe_results(out)

    def test_no_download_publishes_values_as_they_are(self):
        out, results = self.rates("rate", 20)
        self.assertEqual(read(RATE_FILE), "20")
        self.assertEqual(results[-1]["progress"], 20)
        self.assertEqual(results[-1]["err"], 0)
        self.assertFalse(os.path.exists(STAT_FILE))
        out, results = self.rates("rate", 101)
        self.assertEqual(read(RATE_FILE), "101")
        self.assertEqual(results[-1]["err"], -1)

    def test_rate_57_during_download_reads_28(self):
        out, results = self.rates("url", "http://127.0.0.1/x", "save", 0, 57)
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:57")
        self.assertEqual(read(RATE_FILE), "28")
        self.assertEqual(results[-1]["progress"], 28)
        self.assertEqual(oct(os.stat(RATE_FILE).st_mode & 0o777), oct(0o644 & ~current_umask()))

    def test_shorter_record_reads_back_as_written(self):
        out, results = self.rates("url", "http://127.0.0.1/x", "save", 0, 57, "save", 0, 7, "read")
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:7")
        self.assertIn("probe: read stat=0 rate=7\n", out)
        self.assertEqual(read(RATE_FILE), "3")

    def test_missing_status_file_with_url_fails_the_update(self):
        with open(PACKAGE, "w") as f:
            f.write("partial")
        out, results = self.rates("url", "http://127.0.0.1/x", "rate", 50)
        self.assertIn("Download failed err is[4]\n", out)
        self.assertEqual(read(RATE_FILE), "101")
        self.assertEqual(results[-1]["err"], -1)
        self.assertFalse(os.path.exists(PACKAGE))

    def test_unopenable_status_file_is_status_5(self):
        os.symlink(STAT_FILE, STAT_FILE)  # a loop: there, but no open gets through
        out, results = self.rates("url", "http://127.0.0.1/x", "rate", 30)
        self.assertIn("failed to open\nDownload failed err is[5]\n", out)
        self.assertEqual(read(RATE_FILE), "101")
        self.assertFalse(os.path.lexists(STAT_FILE))

    def test_101_is_never_merged(self):
        out, results = self.rates("url", "http://127.0.0.1/x", "save", 0, 40, "rate", 101)
        self.assertEqual(read(RATE_FILE), "101")
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:40")
        self.assertEqual(results[-1]["err"], -1)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class HttpCase(FetchCase):
    PORT = 8080
    SCHEME = "http"
    TLS = False

    @classmethod
    def setUpClass(cls):
        cls.root = "/tmp/srv/www"
        cls.log = "/tmp/srv/http-%d.log" % cls.PORT
        cls.pkg = make_package(cls.root + "/pkg.bin", 300000, inner="WEB")
        make_package(cls.root + "/small.bin", 2000)
        tls = self_signed_cert("/tmp/srv/tls") if cls.TLS else None
        cls.server = http_server(cls.root, cls.PORT, cls.log, tls=tls)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.SCHEME, self.PORT, path)

    def requests(self):
        return read(self.log).splitlines() if os.path.exists(self.log) else []

    def download(self, path, *more):
        before = len(self.requests())
        rc, out = probe("http", self.url(path), *more)
        return probe_results(out), out, self.requests()[before:]

    def assert_failed_download(self, results, out, code):
        self.assertEqual(results[0]["result"], code, out)
        self.assertFalse(os.path.exists(PACKAGE))
        self.assertFalse(os.path.exists(STAT_FILE))
        self.assertEqual(read(RATE_FILE), "101")
        self.assertEqual(results[0]["err"], -1)


class HttpTests(HttpCase):
    def test_download_then_installation_fills_second_half(self):
        steps = []
        for value in (20, 60, 65, 70, 80, 85, 99, 100):
            steps += ["rate", value]
        results, out, asked = self.download("/files/pkg.bin", *steps)
        self.assertEqual(results[0]["result"], 0, out)
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)
        self.assertEqual(asked, ["GET /files/pkg.bin range=-"])
        self.assertEqual((results[0]["stat"], results[0]["rate"]), (0, 100))
        self.assertNotIn("Http breakpoint", out)
        self.assertEqual([r["progress"] for r in results[1:]], [60, 80, 82, 85, 90, 92, 99, 100])
        self.assertEqual(read(RATE_FILE), "100")
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:100")

    def test_package_load_by_http_while_the_status_is_watched(self):
        rc, out = probe("watch", "load", 5, "", "", "", 0, "", self.url("/files/pkg.bin"))
        self.assertEqual(rc, 0, out)
        self.assertIn("probe: name=/tmp/Program.bin local=/tmp/Program.bin head=WEB$x$PUB-WEB$12345$", out)
        # The download fills the first half of the scale.
        self.assertIn("probe: watch highest=50\n", out)
        self.assertEqual(read(RATE_FILE), "50")

    def test_package_load_by_http_failure_messages(self):
        rc, out = probe("load", 5, "", "", "", 0, "", self.url("/redirect/4/pkg.bin"))
        self.assertEqual(probe_results(out)[-1]["result"], 4, out)
        self.assertIn("Download failed err is[4]\nFail to call curl_easy_perform, err:47\ndownload version failed.\n"
                      "Get remote bin file failed.\nGet remote bin file failed.\n", out)
        log = log_text()
        self.assertIn("]Download failed err is[4]\n", log)
        self.assertIn("]Http breakpoint transmission fails. err is 47/302\n", log)

    def test_second_call_with_package_present_does_nothing(self):
        results, out, asked = self.download("/files/pkg.bin")
        self.assertEqual(results[0]["result"], 0, out)
        files = {p: (read(p), os.stat(p).st_mtime_ns) for p in (STAT_FILE, RATE_FILE)}
        results, out, asked = self.download("/files/pkg.bin")
        self.assertEqual(results[0]["result"], 0, out)
        self.assertEqual(asked, [])
        self.assertEqual(results[0]["stat"], 0)
        self.assertEqual({p: (read(p), os.stat(p).st_mtime_ns) for p in (STAT_FILE, RATE_FILE)}, files)

    def test_three_redirects_pass_four_fail(self):
        results, out, asked = self.download("/redirect/3/pkg.bin")
        self.assertEqual(results[0]["result"], 0, out)
        self.assertEqual(len(asked), 4)
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)
        clean_tmp()
        results, out, asked = self.download("/redirect/4/pkg.bin")
        self.assert_failed_download(results, out, 4)
        self.assertIn("Download failed err is[4]\n", out)
        self.assertIn("Fail to call curl_easy_perform, err:47\n", out)

    def test_size_floor(self):
        results, out, asked = self.download("/sized/10239")
        self.assert_failed_download(results, out, 2)
        self.assertIn("Download failed err is[2]\nFile too small, maybe no file on website.\n", out)
        clean_tmp()
        results, out, asked = self.download("/sized/10240")
        self.assertEqual(results[0]["result"], 0, out)
        self.assertEqual(os.path.getsize(PACKAGE), 10240)

    def test_no_announced_length_is_too_small(self):
        results, out, asked = self.download("/nolength/pkg.bin")
        self.assert_failed_download(results, out, 2)
        self.assertIn("File too small, maybe no file on website.", out)

    def test_error_page_is_not_a_package(self):
        results, out, asked = self.download("/notfound")
        self.assert_failed_download(results, out, 4)
        self.assertIn("Http breakpoint transmission fails. err is 0/404\n", out)
        self.assertIn("Fail to call curl_easy_perform, err:22\n", out)

    def test_target_that_cannot_be_opened(self):
        os.symlink("/tmp/no/such/dir/Program.bin", PACKAGE)  # not there, and cannot be made
        results, out, asked = self.download("/files/pkg.bin")
        self.assertEqual(results[0]["result"], -1, out)
        self.assertIn("Fail to open file\n", out)
        self.assertEqual(read(STAT_FILE), "Stat:1,DownladRate:0")
        self.assertEqual(asked, [])

    def test_status_file_that_cannot_be_made_fails_init(self):
        os.mkdir(STAT_FILE)
        try:
            results, out, asked = self.download("/files/pkg.bin")
        finally:
            os.rmdir(STAT_FILE)
        self.assertEqual(results[0]["result"], -1, out)
        self.assertIn("failed to open\nfailed to init download stat\n", out)
        self.assertEqual(asked, [])


class HttpStallResumeTests(HttpCase):
    PORT = 8081

    def test_stall_after_some_bytes_resumes_from_there(self):
        # The rest after the stall (4096 bytes) is below the size floor on
        # its own: the floor judges the whole package.
        start = time.monotonic()
        results, out, asked = self.download("/stall/300000/pkg.bin")
        self.assertGreaterEqual(time.monotonic() - start, 30.0)
        self.assertEqual(results[0]["result"], 0, out)
        self.assertEqual(read(PACKAGE, "rb"), self.pkg)
        self.assertEqual(asked, ["GET /stall/300000/pkg.bin range=-",
                                 "GET /stall/300000/pkg.bin range=bytes=300000-"])
        self.assertIn("Http breakpoint transmission fails. err is 28/200\n", out)
        self.assertIn("Http breakpoint transmission fails. err is 0/206\n", out)
        self.assertEqual(read(STAT_FILE), "Stat:0,DownladRate:100")


class HttpStallStartTests(HttpCase):
    PORT = 8082

    def test_stall_before_first_byte_fails(self):
        results, out, asked = self.download("/stallstart/pkg.bin")
        self.assert_failed_download(results, out, 4)
        self.assertEqual(len(asked), 1)
        self.assertIn("Http breakpoint transmission fails. err is 28/200\n", out)
        self.assertIn("Fail to call curl_easy_perform, err:28\n", out)


class HttpsTests(HttpCase):
    PORT = 8443
    SCHEME = "https"
    TLS = True

    def test_self_signed_server_is_refused(self):
        results, out, asked = self.download("/files/pkg.bin")
        self.assert_failed_download(results, out, 4)
        self.assertIn("Fail to call curl_easy_perform, err:60\n", out)
        self.assertEqual(asked, [])


if __name__ == "__main__":
    unittest.main()
