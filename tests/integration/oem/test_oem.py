"""The OEM steps with the device's own paths ("/tmp/custom.zip", "/tmp/oem",
"/proc/env", "/var/devcap/devcap.xml", "/tmp/cfginfo.txt"), run inside private
namespaces with tmpfs over /tmp, /var and /proc. Stand-in loadtools and
flash_tool record how they were called and keep the file they were given."""
import io
import os
import re
import shlex
import shutil
import sys
import tarfile
import tempfile
import unittest
import zipfile

from isolation import in_namespace_script, require_root

DRIVER = sys.argv.pop(1)
BUILD_DIR = os.environ.get("UPDATE_BUILD_DIR", os.getcwd())
# The private directory a load stages the pieces for flash_tool in.
PRIVATE_STAGE = re.compile(r"/tmp/oemstage\.\w{6}/")

PROC_ENV = (b"bootargs=console=ttyS0,115200\n"
            b"DEVICE_SERIAL_NUMBER:DS-NVR8-0001\n"
            b"MAC_ADDRESS:00:11:22:33:44:55\n"
            b"BOARD_SERIAL_NUMBER:BS-0001\n")
MANUINFO = (b"MODEL:OEM-NVR\n"
            b"DEVICE_SERIAL_NUMBER:OEMSERIAL\n"
            b"MAC_ADDRESS:ff:ff:ff:ff:ff:ff\n"
            b"BOARD_SERIAL_NUMBER:OEMBOARD\n"
            b"VENDOR:ACME\n")
MERGED = (b"MODEL:OEM-NVR\n"
          b"DEVICE_SERIAL_NUMBER:DS-NVR8-0001\n"
          b"MAC_ADDRESS:00:11:22:33:44:55\n"
          b"BOARD_SERIAL_NUMBER:BS-0001\n"
          b"VENDOR:ACME\n")
CFGINFO = b"@@\r\nOEM_NAME:ACME\r\n$$\r\n"
LOGO = b"\x1f\x8b\x08\x00boot logo bytes"
RES = b"PK\x03\x04resource bundle"
DEVCAP = (b'<?xml version="1.0"?>\n<DevCap><ACustomCfg SupportLanguage="4294967295,15"/>'
          b"<CurLanguage>35</CurLanguage></DevCap>\n")
LANG_RECORD = b"@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:PT_BR\r\nSUPPORT_LANGUAGE:ffffffff,f,0,0\r\n$$\r\n"

STAND_IN = """#!/bin/sh
n=$(($(cat /var/rec/count 2>/dev/null || echo 0) + 1))
echo $n > /var/rec/count
printf '%s' "{name}" > /var/rec/call$n
for a in "$@"; do printf ' [%s]' "$a" >> /var/rec/call$n; done
cp "{file}" /var/rec/file$n 2>/dev/null
exit 0
"""


class OemFixedPaths(unittest.TestCase):
    def setUp(self):
        require_root(self)
        self.fx = tempfile.mkdtemp(prefix="oem-it-", dir=BUILD_DIR)
        self.addCleanup(shutil.rmtree, self.fx, True)
        self.write("loadtools", STAND_IN.format(name="loadtools", file="$1").encode())
        self.write("flash_tool", STAND_IN.format(name="flash_tool", file="$2").encode())
        self.write("env", PROC_ENV)
        self.write("devcap.xml", DEVCAP)

    def write(self, name, data):
        with open(os.path.join(self.fx, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.fx, name), "rb") as f:
            return f.read()

    def archive(self, entries):
        with zipfile.ZipFile(os.path.join(self.fx, "custom.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in entries:
                z.writestr(name, data)

    def run_steps(self, steps, devcap=True, archive=True):
        q = shlex.quote(self.fx)
        body = "\n".join([
            "set -e",
            "mkdir -p /var/bin /var/rec /var/devcap",
            "cp %s/loadtools %s/flash_tool /var/bin/ && chmod 755 /var/bin/*" % (q, q),
            "cp %s/env /proc/env" % q,
            ("cp %s/devcap.xml /var/devcap/devcap.xml" % q) if devcap else "true",
            ("cp %s/custom.zip /tmp/custom.zip" % q) if archive else "true",
            "printf PACKAGE > /tmp/Program.bin",
            "set +e",
            "PATH=/var/bin:$PATH %s %s </dev/null" % (shlex.quote(DRIVER), " ".join(steps)),
            "rc=$?",
            "mkdir -p %s/out && cp -a /var/rec %s/out/ && cp /var/log/update.log %s/out/" % (q, q, q),
            "ls -A /tmp > %s/out/tmp.list" % q,
            "cp /tmp/Program.bin %s/out/" % q,
            "exit $rc",
        ])
        return in_namespace_script(body, tmpfs=("/tmp", "/var", "/proc"))

    def calls(self):
        out = []
        n = 1
        while os.path.exists(os.path.join(self.fx, "out/rec/call%d" % n)):
            line = self.read("out/rec/call%d" % n).decode()
            path = os.path.join(self.fx, "out/rec/file%d" % n)
            data = open(path, "rb").read() if os.path.exists(path) else None
            out.append((line, data))
            n += 1
        return out

    def test_language_then_archive_reach_the_loaders(self):
        self.archive([("oem/manuinfo.txt", MANUINFO), ("oem/cfginfo.txt", CFGINFO),
                      ("oem/bootlogo_non.gz", LOGO), ("oem/res.zip", RES),
                      ("Program.bin", b"stray"), ("busybox", b"stray")])
        r = self.run_steps(["language", "custom"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Get xml language default:35, support:4294967295,15,0,0.\n", r.stdout)
        self.assertIn("custom result 0\n", r.stdout)
        calls = self.calls()
        # What flash_tool writes is staged in a private directory of the load.
        self.assertEqual([PRIVATE_STAGE.sub("/tmp/<private>/", c[0]) for c in calls], [
            "loadtools [/tmp/cfginfo.txt] [CfgInfo]",
            "loadtools [/tmp/oem/manuinfoTmp.txt] [ManuInfo]",
            "loadtools [/tmp/oem/cfginfo.txt] [CfgInfo]",
            "flash_tool [w] [/tmp/<private>/bootlogo_non.gz]",
            "flash_tool [w] [/tmp/<private>/res_compress.tar.gz]",
        ])
        self.assertEqual(calls[0][1], LANG_RECORD)
        self.assertEqual(calls[1][1], MERGED)
        self.assertEqual(calls[2][1], CFGINFO)
        self.assertEqual(calls[3][1], LOGO)
        with tarfile.open(fileobj=io.BytesIO(calls[4][1]), mode="r:gz") as t:
            self.assertEqual(t.getnames(), ["res.zip"])
            self.assertEqual(t.extractfile("res.zip").read(), RES)
        # The record is gone; the package and the tool's place were not touched
        # by the archive's stray entries.
        left = self.read("out/tmp.list").decode().split()
        self.assertNotIn("cfginfo.txt", left)
        self.assertNotIn("busybox", left)
        self.assertEqual(sorted(left), ["Program.bin", "custom.zip", "oem"])
        self.assertEqual(self.read("out/Program.bin"), b"PACKAGE")
        log = self.read("out/update.log").decode()
        for line in ("]Get xml language default:35, support:4294967295,15,0,0.\n",
                     "]loadtools /tmp/cfginfo.txt CfgInfo\n",
                     "]UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n",
                     "]loadtools /tmp/oem/manuinfoTmp.txt ManuInfo\n",
                     "]loadtools /tmp/oem/cfginfo.txt CfgInfo\n",
                     "]flash_tool w /tmp/<private>/bootlogo_non.gz\n",
                     "]flash_tool w /tmp/<private>/res_compress.tar.gz\n"):
            self.assertIn(line, PRIVATE_STAGE.sub("/tmp/<private>/", log))
        # Unpacked into a private directory of its own, which is gone again.
        self.assertRegex(log, r"\]mkdir -p /tmp/oem;unzip -o /tmp/custom\.zip 'oem/\*' '\./oem/\*' "
                              r"-d /tmp/custom\.\w{6} \.\n")
        self.assertNotIn("failed", log)

    def test_nothing_to_read_and_no_archive(self):
        r = self.run_steps(["language", "custom"], devcap=False, archive=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("/var/devcap/devcap.xml inexistence\n", r.stdout)
        self.assertEqual(self.calls(), [])
        log = self.read("out/update.log").decode()
        self.assertIn("]/var/devcap/devcap.xml inexistence\n", log)
        self.assertIn("]tar file /tmp/custom.zip failed.\n", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
