"""The files the tool makes in /tmp against what another user put there
first: links to root's files (planted by another uid, followed as the
recorder's kernel follows them), a dangling link, a status file of that
user's, a package of that user's and a package the tool did not download
from the URL asked for. Through the real executable in the private root of
hostile_root."""
import concurrent.futures
import io
import os
import shlex
import unittest
import zipfile

from hostile_root import HostileTest, run_tool
from package_fixture import HEAD_SIZE, build_package, entry

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "http_server.py")
PORT = 8080
URL = "http://127.0.0.1:%d/files/Program.bin" % PORT
VICTIM = b"root's own file\n"
OTHER = 1000
# World-writable for the other user, without the sticky bit: the kernel's
# protection of links in sticky directories (off on the recorder) must not
# stand in for the tool's own care.
OPEN_TMP = "chmod 0777 /tmp && mkdir -p /var/victim"
SERVE = ("python3 /opt/http_server.py --root /srv --port %d --log /tmp/http.log > /tmp/http.out 2>&1 & "
         "while ! grep -q ready /tmp/http.out; do :; done" % PORT)
# What is at each given path after the run: owner uid, mode, kind.
STAT_CMD = "stat -c '%%n %%u %%a %%F' %s > /tmp/rec/stat.txt 2>&1"
STAT_FILE = "/tmp/rec/stat.txt"
DEVCAP = ('<?xml version="1.0" encoding="UTF-8"?>\n<DevCap>\n  <Custom><ACustomCfg Model="NVR" '
          'SupportLanguage="6,0"/></Custom>\n  <Language><CurLanguage>2</CurLanguage></Language>\n</DevCap>\n')
CUSTOM_INDEX = 10


def plant_link(path, target):
    """A link at path to target, owned by the other user."""
    return "ln -s %s %s && chown -h %d:%d %s" % (target, path, OTHER, OTHER, path)


def victim(name):
    return "printf %s > /var/victim/%s" % (shlex.quote(VICTIM.decode()), name)


def as_other(script):
    """Python run in the background as the other user."""
    return "setpriv --reuid %d --regid %d --clear-groups python3 -c %s &" % (OTHER, OTHER, shlex.quote(script))


def head_of(data):
    return data[:256].rstrip(b"\0").decode()


class OwnFilesInTmp(HostileTest):
    WORK_PREFIX = "hostile-tmp-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.served = os.path.join(cls.work, "served.bin")
        cls.served_data = build_package(cls.served, payload=bytes((i * 7) % 251 for i in range(1 << 20)))
        cls.other = os.path.join(cls.work, "other.bin")
        cls.other_data = build_package(cls.other, payload=b"another user's package " * 512)
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("top", b"T")
        archive = buf.getvalue()
        cls.installable = os.path.join(cls.work, "install.bin")
        build_package(cls.installable, payload=archive + b"payload " * 512,
                      entries={CUSTOM_INDEX: entry("custom.zip", len(archive), HEAD_SIZE)})
        cls.devcap = os.path.join(cls.work, "devcap.xml")
        with open(cls.devcap, "w") as f:
            f.write(DEVCAP)

    def run_all(self, cases):
        """Runs {name: run_tool keywords} side by side; returns {name: report}."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            futures = {name: pool.submit(run_tool, **kw) for name, kw in cases.items()}
            reports = {}
            for name in cases:
                r, rep = futures[name].result()
                rep.sanitizer = "Sanitizer" in r.stdout + r.stderr or "runtime error:" in r.stdout + r.stderr
                reports[name] = rep
            return reports

    def http(self, before, args=None, after="", keep=(), files=None):
        all_files = {"/opt/http_server.py": SERVER, "/srv/Program.bin": self.served}
        all_files.update(files or {})
        return dict(args=args or ["-mycloud", URL, "all", "-check", "-f"], files=all_files,
                    before=OPEN_TMP + " && " + before + " && " + SERVE, after=after, net=True, timeout=240,
                    keep=("/tmp/http.log",) + tuple(keep))

    def test_planted_links_are_never_written_through(self):
        """Links of another user at the status files, the package and the
        language record: the root files they point to stay as they were,
        a dangling link's target is never made, and the files the tool
        leaves there are its own."""
        victims = ["/var/victim/" + n for n in ("stat", "rate", "package", "tftp", "cfg")]
        cases = {
            "HTTP status files and package":
                self.http(" && ".join([victim("stat"), victim("rate"), victim("package"),
                                       plant_link("/tmp/download_stat.log", "/var/victim/stat"),
                                       plant_link("/tmp/update_rate.log", "/var/victim/rate"),
                                       plant_link("/tmp/Program.bin", "/var/victim/package")]),
                          after=STAT_CMD % "/tmp/download_stat.log", keep=victims + [STAT_FILE]),
            "HTTP package through a dangling link":
                self.http(plant_link("/tmp/Program.bin", "/var/victim/made")),
            "TFTP package":
                dict(args=["-tftp", "127.0.0.1", "all", "-check", "-f"], files={"/tmp/rec/package": self.served},
                     before=" && ".join([OPEN_TMP, victim("tftp"), plant_link("/tmp/Program.bin", "/var/victim/tftp")]),
                     keep=victims),
            "language record":
                dict(args=["-local", "/tmp/pkg", "all", "-f", "-w"],
                     files={"/tmp/pkg/Program.bin": self.installable, "/var/devcap/devcap.xml": self.devcap},
                     before=" && ".join([OPEN_TMP, victim("cfg"), plant_link("/tmp/cfginfo.txt", "/var/victim/cfg"),
                                         "ln -s recorder /opt/bin/loadtools"]),
                     keep=victims),
        }
        for name, rep in self.run_all(cases).items():
            with self.subTest(case=name):
                self.assertFalse(rep.sanitizer)
                self.assertEqual(rep.rc, 0, rep.console + rep.log[-3000:])
                for path, data in rep.kept.items():
                    if path.startswith("/var/victim/"):
                        self.assertEqual(data, VICTIM, path)
                self.assertNotIn("/var/victim/made", rep.files)
                if STAT_FILE in rep.kept:
                    self.assertEqual(rep.kept[STAT_FILE].decode(), "/tmp/download_stat.log 0 755 regular file\n")
                if name == "language record":
                    self.assertIn("Get xml language default:2", rep.console)

    def test_status_file_of_another_user_is_not_the_runs_status(self):
        """A status file that another user made first (mode 0666) and keeps
        writing a failed status into: the download and the check succeed,
        and the status file left is root's."""
        writer = ("import time\nwhile True:\n    try:\n"
                  "        with open('/tmp/download_stat.log', 'r+') as f: f.write('Stat:7,DownladRate:0')\n"
                  "    except OSError: pass\n    time.sleep(0.001)\n")
        case = self.http("printf Stat:7,DownladRate:0 > /tmp/download_stat.log && chmod 0666 /tmp/download_stat.log "
                         "&& chown %d:%d /tmp/download_stat.log && %s true" % (OTHER, OTHER, as_other(writer)),
                         after=STAT_CMD % "/tmp/download_stat.log", keep=[STAT_FILE])
        for name, rep in self.run_all({"status file": case}).items():
            with self.subTest(case=name):
                self.assertFalse(rep.sanitizer)
                self.assertEqual(rep.rc, 0, rep.console + rep.log[-3000:])
                self.assertNotIn("Download failed err is[7]", rep.console)
                self.assertEqual(rep.kept[STAT_FILE].decode(), "/tmp/download_stat.log 0 755 regular file\n")

    def test_http_checks_only_what_it_downloaded_from_the_url(self):
        """The package checked is the one the URL serves, unless the tool's
        own earlier download of that same URL is still in place."""
        record = ("python3 -c \"import os, sys; s = os.lstat('/tmp/Program.bin'); "
                  "open('/tmp/Program.bin.url', 'w').write('%s\\n%d %d %d.%d\\n' % (sys.argv[1], s.st_ino, s.st_size, "
                  "s.st_mtime_ns // 10**9, s.st_mtime_ns % 10**9))\" ")
        earlier = "cp /opt/other.bin /tmp/Program.bin && " + record
        other = {"/opt/other.bin": self.other}
        cases = {
            # name: (run keywords, whether the earlier file is what is checked)
            "another user's package through a link":
                (self.http("mkdir -p /home/u && cp /opt/other.bin /home/u/Program.bin && chown -R %d /home/u && %s"
                           % (OTHER, plant_link("/tmp/Program.bin", "/home/u/Program.bin")), files=other), False),
            "another user's package":
                (self.http("cp /opt/other.bin /tmp/Program.bin && chown %d /tmp/Program.bin" % OTHER, files=other),
                 False),
            "root's package without a record": (self.http("cp /opt/other.bin /tmp/Program.bin", files=other), False),
            "the tool's download of another URL":
                (self.http(earlier + "http://127.0.0.1:%d/files/Other.bin" % PORT, files=other), False),
            "the tool's download of this URL, changed since":
                (self.http(earlier + URL + " && touch -d '2001-01-01' /tmp/Program.bin", files=other), False),
            "the tool's download of this URL": (self.http(earlier + URL, files=other), True),
            # The tool's own download and record, then the package replaced by a
            # copy with the same size and time stamps: another file all the same.
            "the tool's download of this URL, replaced by a copy":
                (dict(self.http("true"), before=OPEN_TMP + " && " + SERVE + " && /opt/update -mycloud %s all -check -f "
                      ">/dev/null 2>&1; cp /tmp/Program.bin.url /tmp/first.url && cp -p /tmp/Program.bin /tmp/P.new "
                      "&& mv /tmp/P.new /tmp/Program.bin" % URL, keep=["/tmp/http.log", "/tmp/first.url"]), False),
            "-path beside the URL":
                (self.http("mkdir -p /tmp/pkg && cp /opt/other.bin /tmp/pkg/Program.bin",
                           args=["-mycloud", URL, "-path", "/tmp/pkg", "all", "-check", "-f"], files=other), False),
        }
        runs = {name: kw for name, (kw, _) in cases.items()}
        for name, rep in self.run_all(runs).items():
            with self.subTest(case=name):
                reused = cases[name][1]
                self.assertEqual(rep.rc, 0, rep.console + rep.log[-3000:])
                checked = self.other_data if reused else self.served_data
                self.assertIn("open file:/tmp/Program.bin", rep.log)
                self.assertIn("read head:%s," % head_of(checked), rep.log)
                requests = rep.kept.get("/tmp/http.log", b"").decode()
                earlier_gets = 0
                if name.endswith("replaced by a copy"):
                    # The first run's download and the record it wrote of it.
                    earlier_gets = 1
                    self.assertTrue(rep.kept.get("/tmp/first.url", b"").startswith(URL.encode() + b"\n"), rep.kept)
                self.assertEqual(requests.count("GET /files/Program.bin"), earlier_gets + (not reused), requests)


    def test_url_of_another_scheme_or_too_long_is_refused_before_any_fetch(self):
        """A -mycloud URL that is no http or https URL with a host, or is
        longer than its field (cut, it would name another file), ends the
        run before any fetch: nothing is read, no service stopped, no
        reboot. The documented forms, with a port, a path and a query and
        a scheme in any case, are fetched."""
        long_url = "http://127.0.0.1:%d/files/" % PORT + "x" * 300
        refused = {
            "file URL": ("file:///var/victim/package", "file:///var/victim/package"),
            "ftp URL": ("ftp://127.0.0.1/Program.bin", "ftp://127.0.0.1/Program.bin"),
            "URL longer than its field": (long_url, ""),
            "https with one slash": ("https:/127.0.0.1/Program.bin", "https:/127.0.0.1/Program.bin"),
            "http with one slash": ("http:/127.0.0.1/Program.bin", "http:/127.0.0.1/Program.bin"),
            "https without its colon": ("https//127.0.0.1/Program.bin", "https//127.0.0.1/Program.bin"),
            "http without a host": ("http://", "http://"),
            "http with a path but no host": ("http:///files/Program.bin", "http:///files/Program.bin"),
            "empty URL": ("", ""),
        }
        fetched = ["http://127.0.0.1:%d/files/Program.bin?from=recorder&n=1" % PORT,
                   "HTTP://127.0.0.1:%d/files/Program.bin?from=recorder" % PORT]
        runs = {name: dict(args=["-mycloud", url, "all", "-f"], before=OPEN_TMP + " && " + victim("package") + " && " +
                           "cp /var/victim/package /tmp/Program.bin") for name, (url, _) in refused.items()}
        runs.update({url: self.http("true", args=["-mycloud", url, "all", "-check", "-f"]) for url in fetched})
        for name, rep in self.run_all(runs).items():
            with self.subTest(case=name):
                self.assertFalse(rep.sanitizer)
                if name in fetched:
                    self.assertEqual(rep.rc, 0, rep.console + rep.log[-3000:])
                    self.assertIn("read head:%s," % head_of(self.served_data), rep.log)
                    self.assertEqual(rep.kept.get("/tmp/http.log", b"").decode(),
                                     "GET %s range=-\n" % name[name.index("/files/"):])
                    continue
                self.assertEqual(rep.rc, 255, rep.console)
                self.assertEqual(rep.console.splitlines()[-1],
                                 "invalid URL (http:// or https://, at most 255 characters): %s" % refused[name][1])
                # Only the instance count ran.
                self.assertEqual([a for a in rep.argvs if os.path.basename(a[0]) != "pidof"], [], rep.console)
                self.assertEqual(rep.pid1, [], rep.console)
                self.assertNotIn("Begin to start watch!", rep.console)


if __name__ == "__main__":
    unittest.main(verbosity=2)
