"""`update -v` and `update -i`: the version report of the real executable,
byte for byte, in a private root that has its own version files.

The executable runs chrooted into a tmpfs root inside private mount and PID
namespaces: the machine's /usr and /etc are bound read-only, the test writes
"/program/.version" and "/.version" there, and the root has no recorder
kernel files, so the board type and boot-loader revision read "Unknown".
The report ends with the TLS library under the build's libcurl, which a
plain libcurl client linked like the tool (the HTTPS probe) reports too.
"""
import os
import shlex
import subprocess
import unittest

from isolation import private_root_steps, require_root, run_isolated

UPDATE = os.environ["UPDATE_BIN"]
ROOT = "/tmp/root"
PROBE = os.environ["UPDATE_HTTPS_PROBE"]

FULL = "PUB:A1001P05\nNEW:N2 ignored\nINN:INNER7\nBUILD:2019-08-20 12:30:45\nother:line\n"
NO_BUILD = "INN:I3\nPUB:P3\nNEW:N3\n"


def private_root(files):
    """Shell that builds the private root with the given {path: text}."""
    steps = private_root_steps(ROOT)
    steps += ["mkdir %s/proc %s/tmp %s/var %s/opt" % (ROOT, ROOT, ROOT, ROOT),
              "mount -t proc proc %s/proc" % ROOT,
              "cp %s %s/opt/update" % (shlex.quote(UPDATE), ROOT)]
    for path, text in files.items():
        full = ROOT + path
        steps += ["mkdir -p %s" % shlex.quote(os.path.dirname(full)),
                  "printf %%s %s > %s" % (shlex.quote(text), shlex.quote(full))]
    return " && ".join(steps)


def tls_line():
    """What the report names: mbed TLS by its own full name, any other
    library as libcurl gives it ("OpenSSL/3.0.17")."""
    out = subprocess.run([PROBE, "--build"], capture_output=True, text=True, check=True).stdout
    ssl = [line[4:] for line in out.splitlines() if line.startswith("ssl ")][0]
    name, _, version = ssl.partition("/")
    return "TLS library: %s\n" % ("Mbed TLS " + version if name == "mbedTLS" else ssl)


TLS_LINE = tls_line()


def report(pub, new, inn, date, time):
    return ("Current version: %s\nNew Pub version: %s\nInerversion: %s\nBoard type: Unknown\n"
            "Uboot version: Unknown\nBuild date: %s %s\n%s" % (pub, new, inn, date, time, TLS_LINE))


CASES = [
    ("program version file", {"/program/.version": FULL},
     report("A1001P05", "N2.190820", "INNER7", "2019-08-20", "12:30:45"), "Inerversion: INNER7\n"),
    ("fallback to /.version", {"/.version": FULL},
     report("A1001P05", "N2.190820", "INNER7", "2019-08-20", "12:30:45"), "Inerversion: INNER7\n"),
    ("program file wins", {"/program/.version": NO_BUILD, "/.version": FULL},
     report("P3", "N3.000000", "I3", "", ""), "Inerversion: I3\n"),
    ("no BUILD line", {"/program/.version": NO_BUILD},
     report("P3", "N3.000000", "I3", "", ""), "Inerversion: I3\n"),
    ("only INN", {"/program/.version": "INN:ONLY\n"},
     report("Unknown", "Unknown.000000", "ONLY", "", ""), "Inerversion: ONLY\n"),
    ("no version file", {},
     "open version file error\n" + report("Unknown", "Unknown.000000", "Unknown", "", ""),
     "open version file error\nInerversion: Unknown\n"),
]


class VersionReport(unittest.TestCase):
    def setUp(self):
        require_root(self)

    def run_report(self, files, option):
        return run_isolated(["chroot", ROOT, "/opt/update", option], setup=private_root(files))

    def test_reports_byte_for_byte(self):
        for name, files, full, inner in CASES:
            for option, want in (("-v", full), ("-version", full), ("-i", inner)):
                with self.subTest(case=name, option=option):
                    r = self.run_report(files, option)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
