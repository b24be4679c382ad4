"""Texts and files of a package and of the device that another hand made,
through the real executable in the private root of hostile_root: a version
record that fills its field, customization archives as zip tools write
them or as an attacker would, and a download status file that another
process rewrites during the run (the address-sanitizer build runs the same
tests)."""
import io
import os
import re
import shlex
import unittest
import zipfile

from hostile_root import HostileTest, run_tool
from package_fixture import HEAD_SIZE, build_package, entry

RECORD = "/var/runtime/log/update_record.log"
PKG_DIR = "/tmp/pkg"
PAYLOAD = b"payload " * 512
# The customization archive's entry for board 8 (program 4 + 6).
CUSTOM_INDEX = 10
LOADERS = ("loadtools", "flash_tool")
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "http_server.py")
PORT = 8080


class Link(str):
    """An archive entry that unzip restores as a link to this target."""


def zip_bytes(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            if isinstance(data, Link):
                info = zipfile.ZipInfo(name)
                info.create_system = 3  # Unix: the mode below is a link's
                info.external_attr = 0o120777 << 16
                z.writestr(info, str(data))
            else:
                z.writestr(name, data)
    return buf.getvalue()


OEM_FILES = [("manuinfo.txt", b"MODEL:OEM\nMAC_ADDRESS:ff\n"), ("cfginfo.txt", b"@@\r\nOEM_NAME:ACME\r\n$$\r\n"),
             ("bootlogo_non.gz", b"\x1f\x8b\x08\x00logo"), ("res.zip", b"PK\x03\x04res")]
LOADED = [["loadtools", "/tmp/oem/manuinfoTmp.txt", "ManuInfo"], ["loadtools", "/tmp/oem/cfginfo.txt", "CfgInfo"],
          ["flash_tool", "w", "/tmp/<private>/bootlogo_non.gz"], ["flash_tool", "w", "/tmp/<private>/res_compress.tar.gz"]]
# The private directory a load stages the pieces for flash_tool in.
PRIVATE_STAGE = re.compile(r"^/tmp/oemstage\.\w{6}/")
STRAY = [("top", b"T"), ("busybox", b"B"), ("other/x", b"X"), ("../escape", b"E"), ("./../escape2", b"E")]
# What a run may leave in /tmp besides the recorder's and the package's own
# folders: the tool's copies, its status files and the customization's files.
TMP_FILES = {"/tmp/memupdate", "/tmp/update.lock", "/tmp/busybox", "/tmp/update_rate.log", "/tmp/custom.zip",
             "/tmp/rec", "/tmp/pkg", "/tmp/oem"} | {
    "/tmp/oem/" + name for name in ("manuinfo.txt", "manuinfoTmp.txt", "cfginfo.txt", "res.zip")}
# name: (archive entries, loader calls expected)
ARCHIVES = {
    "oem/ entries": ([("oem/" + n, d) for n, d in OEM_FILES], LOADED),
    "./oem/ entries": ([("./oem/" + n, d) for n, d in OEM_FILES], LOADED),
    "nothing under oem/": (STRAY, []),
    "oem/ beside ../ and other top-level entries": (STRAY + [("./oem/cfginfo.txt", OEM_FILES[1][1])], [LOADED[1]]),
}


class HostileFiles(HostileTest):
    WORK_PREFIX = "hostile-files-"

    def package(self, name, **kw):
        path = os.path.join(self.work, name)
        build_package(path, **kw)
        return path

    def assert_clean(self, r):
        self.assertNotIn("Sanitizer", r.stdout + r.stderr)
        self.assertNotIn("runtime error:", r.stdout + r.stderr)

    def test_version_record_filling_its_field_is_recorded_as_its_field(self):
        """A record of 256 bytes without NUL or '$' is the package's inner
        version as a whole: the update record holds exactly those bytes."""
        # It carries a customization archive (with nothing to load), so that "all" installs something.
        archive = zip_bytes(STRAY)
        pkg = self.package("record.bin", payload=archive + PAYLOAD, raw_head=b"V" * 256,
                           entries={CUSTOM_INDEX: entry("custom.zip", len(archive), HEAD_SIZE)})
        r, rep = run_tool(["-local", PKG_DIR, "all", "-f", "-w"], files={PKG_DIR + "/Program.bin": pkg},
                          keep=[RECORD])
        self.assert_clean(r)
        self.assertEqual(rep.rc, 0, rep.console + r.stderr[-3000:])
        # -w: a successful installation leaves the device up.
        self.assertEqual(rep.pid1, [], rep.console)
        lines = rep.kept[RECORD].split(b"\n")
        self.assertEqual(lines[:2], [b"Previous Verion: INNER1", b"Upgraded Verion: " + b"V" * 256])

    def test_customization_archive_loads_only_its_oem_entries(self):
        before = " && ".join("ln -s recorder /opt/bin/%s" % name for name in LOADERS)
        for name, (entries, loaded) in ARCHIVES.items():
            with self.subTest(archive=name):
                archive = zip_bytes(entries)
                pkg = self.package("custom.bin", payload=archive,
                                   entries={CUSTOM_INDEX: entry("custom.zip", len(archive), HEAD_SIZE)})
                r, rep = run_tool(["-local", PKG_DIR, "all", "-w"], files={PKG_DIR + "/Program.bin": pkg},
                                  before=before)
                self.assert_clean(r)
                self.assertEqual(rep.rc, 0, rep.console + rep.log[-3000:])
                self.assertEqual(rep.pid1, [], rep.console)
                self.assertNotIn("load custom failed.", rep.log)
                self.assertEqual([[PRIVATE_STAGE.sub("/tmp/<private>/", w) for w in a] for a in rep.argvs
                                  if os.path.basename(a[0]) in LOADERS],
                                 [[os.path.join("/opt/bin", a[0])] + a[1:] for a in loaded])
                # Nothing of the archive lands outside /tmp/oem, and the
                # directory it was unpacked into is gone.
                placed = {p for p in rep.files if p.startswith("/tmp/") and not p.startswith(("/tmp/rec/", "/tmp/pkg/"))}
                self.assertEqual(placed - TMP_FILES, set())
                for stray in ("escape", "escape2", "top", "other", "x"):
                    self.assertFalse([p for p in rep.files if os.path.basename(p) == stray], stray)

    def test_archive_pieces_that_are_no_regular_files_load_nothing(self):
        """Entries restored as links (to a root-only file, to /dev/zero) are
        refused and load nothing; the other pieces load, and the
        installation completes."""
        secret = b"ROOT ONLY SECRET\n"
        with_piece = lambda name, data: [(("oem/" + n), data if n == name else d) for n, d in OEM_FILES]
        before = " && ".join(["ln -s recorder /opt/bin/%s" % name for name in LOADERS] +
                             ["printf %s > /var/secret" % shlex.quote(secret.decode()), "chmod 0600 /var/secret",
                              "mknod /dev/zero c 1 5"])
        cases = {
            # name: (archive entries, refused piece, loader calls expected)
            "manufacturing record linked to a root-only file":
                (with_piece("manuinfo.txt", Link("/var/secret")), "/tmp/oem/manuinfo.txt", LOADED[1:]),
            "manufacturing record linked to /dev/zero":
                (with_piece("manuinfo.txt", Link("/dev/zero")), "/tmp/oem/manuinfo.txt", LOADED[1:]),
            "configuration record linked to a root-only file":
                (with_piece("cfginfo.txt", Link("/var/secret")), "/tmp/oem/cfginfo.txt", LOADED[:1] + LOADED[2:]),
            "boot logo linked to a root-only file":
                (with_piece("bootlogo_non.gz", Link("/var/secret")), "/tmp/oem/bootlogo_non.gz",
                 LOADED[:2] + LOADED[3:]),
        }
        for name, (entries, refused, loaded) in cases.items():
            with self.subTest(archive=name):
                archive = zip_bytes(entries)
                pkg = self.package("links.bin", payload=archive,
                                   entries={CUSTOM_INDEX: entry("custom.zip", len(archive), HEAD_SIZE)})
                r, rep = run_tool(["-local", PKG_DIR, "all", "-w"], files={PKG_DIR + "/Program.bin": pkg},
                                  before=before, keep=["/tmp/oem/manuinfoTmp.txt", "/tmp/bootlogo_non.gz"])
                self.assert_clean(r)
                self.assertEqual(rep.rc, 0, rep.console + rep.log[-3000:])
                self.assertEqual(rep.pid1, [], rep.console)
                self.assertIn(refused + " is not a regular file: refused\n", rep.console)
                self.assertEqual([[PRIVATE_STAGE.sub("/tmp/<private>/", w) for w in a] for a in rep.argvs
                                  if os.path.basename(a[0]) in LOADERS],
                                 [[os.path.join("/opt/bin", a[0])] + a[1:] for a in loaded])
                for path, data in rep.kept.items():
                    self.assertNotIn(secret, data, path)

    def test_archive_larger_than_the_free_space_is_not_unpacked(self):
        """The oem entries list more bytes than /tmp has free: nothing is
        unpacked or loaded, and the installation goes on without them (with
        nothing else to write, the refused unpack is its result)."""
        archive = zip_bytes([("oem/" + n, d) for n, d in OEM_FILES] + [("oem/filler", bytes(256 << 20))])
        pkg = self.package("large.bin", payload=archive,
                           entries={CUSTOM_INDEX: entry("custom.zip", len(archive), HEAD_SIZE)})
        before = " && ".join(["ln -s recorder /opt/bin/%s" % name for name in LOADERS] +
                             ["mount -t tmpfs -o size=96m tmpfs /tmp", "mkdir -p /tmp/rec " + PKG_DIR,
                              "cp /var/pkg/Program.bin " + PKG_DIR])
        r, rep = run_tool(["-local", PKG_DIR, "all", "-w"], files={"/var/pkg/Program.bin": pkg}, before=before)
        self.assert_clean(r)
        self.assertIn("update All.bin failed! ulRet=-1\n", rep.console)
        self.assertRegex(rep.console, r"/tmp/custom.zip needs 2684\d{5} bytes, /tmp has \d+ free: not unpacked\n")
        self.assertIn("load custom failed.", rep.log)
        self.assertEqual([[PRIVATE_STAGE.sub("/tmp/<private>/", w) for w in a] for a in rep.argvs
                                  if os.path.basename(a[0]) in LOADERS], [])

    def test_download_rate_beyond_the_scale_does_not_end_the_watch(self):
        """Another process keeps writing a rate of 200 into the download
        status file during an HTTP update that hands over to the package's
        own tool, which works for a second and fails: the run must end as
        that failure, as with a rate of 100, not as a success while the
        tool still runs."""
        tool = b"#!/bin/sh\npython3 -c 'import time; time.sleep(1)'\nexit 1\n"
        archive = zip_bytes(STRAY)
        pkg = self.package("rate.bin", payload=archive + bytes((i * 7) % 251 for i in range(3 << 20)), tool=tool,
                           entries={CUSTOM_INDEX: entry("custom.zip", len(archive), HEAD_SIZE)})
        for rate in (100, 200):
            with self.subTest(rate=rate):
                writer = ("import os\nwhile True:\n"
                          "    open('/tmp/.stat', 'w').write('Stat:0,DownladRate:%d')\n"
                          "    os.replace('/tmp/.stat', '/tmp/download_stat.log')\n" % rate)
                before = ("python3 /opt/http_server.py --root /srv --port %d --log /tmp/http.log > /tmp/http.out 2>&1 & "
                          "while ! grep -q ready /tmp/http.out; do :; done; python3 -c %s & true"
                          % (PORT, shlex.quote(writer)))
                r, rep = run_tool(["-mycloud", "http://127.0.0.1:%d/files/Program.bin" % PORT, "all", "-w"],
                                  files={"/opt/http_server.py": SERVER, "/srv/Program.bin": pkg},
                                  before=before, net=True, timeout=240)
                self.assert_clean(r)
                self.assertIn("Launch update cmd (/tmp/busybox update -local /tmp/ all -w -loop) failed", rep.console)
                self.assertNotEqual(rep.rc, 0, rep.console)
                self.assertIn("Update failed. System reboot soon...", rep.console)
                # A failure reboots, -w or not.
                self.assertEqual(rep.pid1, ["TERM"], rep.console)

if __name__ == "__main__":
    unittest.main(verbosity=2)
