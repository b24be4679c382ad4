"""A private root for running the real executable on hostile input.

The tool runs chrooted into a tmpfs root inside private PID and mount
namespaces: the machine's /usr and /etc are bound read-only, so nothing it
runs, removes or writes can reach the machine. Inside the root:

- /bin/busybox (through the bound /usr) is covered by a recorder that saves
  every argument vector and, when asked, puts a package where its -l
  argument says (/tmp/Program.bin without one);
- /opt/bin, first on PATH, holds recorders for the recorder's service
  programs and for reboot, pidof and sleep, so the service stop and the
  shell reboot line do nothing but leave a trace;
- the tool runs as a child of a shell that is the namespace's process 1 and
  records the termination requests the tool sends it;
- /program/.version gives the installed version.
"""
import base64
import os
import shlex
import shutil
import tempfile
import unittest

from isolation import PID1_RECORD, PID1_TRAP, private_root_steps, require_root, run_isolated

ROOT = "/tmp/root"
UPDATE = os.environ["UPDATE_BIN"]
CANARY = "/tmp/pwned"

RECORDER = r"""#!/bin/sh
# Records how it was called, one NUL-separated argument vector per run.
n=$(cat /tmp/rec/count 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > /tmp/rec/count
printf '%s\0' "$0" "$@" > /tmp/rec/argv.$n
# What every other process shows as its command line meanwhile.
for p in /proc/[0-9]*; do
  [ "$p" = /proc/$$ ] || { tr '\0' ' ' < $p/cmdline; printf '\001'; }
done > /tmp/rec/ps.$n 2>/dev/null
# As the tftp applet does: the fetched file goes to the path after -l,
# opened as it stands there.
if [ "$(basename "$0")" = busybox ] && { [ "$1" = tftp ] || [ "$1" = ftpget ]; } && [ -f /tmp/rec/package ]; then
  out=/tmp/Program.bin; prev=
  for a in "$@"; do [ "$prev" = -l ] && out=$a; prev=$a; done
  cp /tmp/rec/package "$out"
fi
exit 0
"""

STAND_INS = ("mt", "pg_ctl", "killall", "reboot", "pidof", "sleep")
VERSION_FILE = "PUB:A1001P01\nNEW:N1\nINN:INNER1\nBUILD:2020-01-01 00:00:00\n"


def _root_setup(files, binds=None):
    r = ROOT
    steps = private_root_steps(r)
    steps += ["mkdir -p %s/proc %s/tmp/rec %s/var/log %s/var/runtime/log %s/opt/bin %s/program %s/dev" % ((r,) * 7),
              "mount -t proc proc %s/proc" % r,
              "touch %s/dev/null && mount --bind /dev/null %s/dev/null" % (r, r),
              "cp %s %s/opt/update" % (shlex.quote(UPDATE), r),
              "printf %%s %s > %s/opt/bin/recorder" % (shlex.quote(RECORDER), r),
              "chmod 755 %s/opt/bin/recorder" % r,
              "printf %%s %s > %s/program/.version" % (shlex.quote(VERSION_FILE), r)]
    steps += ["ln -s recorder %s/opt/bin/%s" % (r, name) for name in STAND_INS]
    steps.append("mount --bind %s/opt/bin/recorder %s/usr/bin/busybox" % (r, r))
    for path, host in (binds or {}).items():
        steps += ["mkdir -p %s" % shlex.quote(r + path), "mount --bind %s %s" % (shlex.quote(host), shlex.quote(r + path))]
    for path, data in files.items():
        full = r + path
        steps += ["mkdir -p %s" % shlex.quote(os.path.dirname(full))]
        if isinstance(data, str):
            steps.append("cp %s %s" % (shlex.quote(data), shlex.quote(full)))
    return " && ".join(steps)


def run_tool(args, files=None, exe="/opt/update", env_extra=None, timeout=120, before="", net=False, argv0=None,
             keep=(), after="", binds=None):
    """Runs the tool in the private root with args; returns (CompletedProcess,
    report) where report holds what the root looked like afterwards.

    files maps paths inside the root to host files copied there first;
    before is shell run in the root just before the tool, after is shell
    run right after it (before the report is taken); net gives the run
    a network namespace of its own with only its loopback device up;
    argv0 is the name the tool is started under (default: its path); keep
    names files of the root whose contents the report holds afterwards
    (report.kept, path to bytes, for the files that exist); binds maps
    directories of the root to host directories bound there (a file system
    that is not RAM).
    """
    files = files or {}
    quoted = " ".join(shlex.quote(a) for a in args)
    exe_dir = os.path.dirname(exe)
    prepare = ""
    if exe != "/opt/update":
        prepare = "mkdir -p %s && cp /opt/update %s && " % (shlex.quote(exe_dir), shlex.quote(exe))
    inner = (
        PID1_TRAP + prepare + (before + "; " if before else "") +
        ("%s %s; rc=$?; " % (shlex.quote(exe), quoted) if argv0 is None else
         "bash -c 'exec -a \"$0\" %s \"$@\"' %s %s; rc=$?; " % (shlex.quote(exe), shlex.quote(argv0), quoted)) +
        (after + "; " if after else "") +
        "echo; echo \"@@rc=$rc\"; "
        "echo \"@@files $(find / -xdev \\( -path /proc -o -path /usr -o -path /etc -o -path /opt \\) -prune "
        "-o -print0 | base64 -w0)\"; "
        "for n in $(seq 1 $(cat /tmp/rec/count 2>/dev/null || echo 0)); do "
        "echo \"@@argv $(base64 -w0 /tmp/rec/argv.$n)\"; done; "
        "echo \"@@ps $(cat /tmp/rec/ps.* 2>/dev/null | base64 -w0)\"; "
        "echo \"@@pid1 $(cat %s 2>/dev/null | base64 -w0)\"; " % PID1_RECORD +
        "echo \"@@log $(base64 -w0 /var/log/update.log 2>/dev/null)\"; " +
        "".join("[ -f {p} ] && echo \"@@keep $(printf %s {p} | base64 -w0):$(base64 -w0 {p})\"; ".format(
            p=shlex.quote(path)) for path in keep) + "true")
    env = dict(os.environ)
    env["PATH"] = "/opt/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    env["UPDATE_TEST_TIME_SCALE"] = "0.01"
    # A table that cannot be allocated is a case the tool handles itself.
    env["ASAN_OPTIONS"] = "allocator_may_return_null=1"
    env.update(env_extra or {})
    setup = _root_setup(files, binds)
    argv = ["chroot", ROOT, "/bin/sh", "-c", inner]
    if net:
        argv = ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "net"] + argv
    r = run_isolated(argv, setup=setup, tmpfs=("/tmp", "/var"), env=env,
                     timeout=timeout)
    return r, Report(r.stdout)


class Report:
    """The tool's console, exit status, log, recorded argument vectors (in
    run order), termination requests to process 1 and the files of the root
    after the run."""

    def __init__(self, out):
        head, _, tail = out.rpartition("\n@@rc=")
        self.console = head[:-1] if head.endswith("\n") else head
        lines = tail.split("\n")
        self.rc = int(lines[0])
        fields = {}
        argvs = []
        self.kept = {}
        for line in lines[1:]:
            key, _, value = line.partition(" ")
            if key == "@@keep":
                path, _, data = value.partition(":")
                self.kept[base64.b64decode(path).decode()] = base64.b64decode(data)
                continue
            data = base64.b64decode(value) if value else b""
            if key == "@@argv":
                argvs.append(data.decode(errors="replace").split("\0")[:-1])
            elif key.startswith("@@"):
                fields[key[2:]] = data
        self.argvs = argvs
        self.files = set(fields.get("files", b"").decode(errors="replace").split("\0")[:-1])
        self.pid1 = fields.get("pid1", b"").decode().split()
        self.log = fields.get("log", b"").decode(errors="replace")
        # Command lines of the other processes while a recorder ran.
        self.others = fields.get("ps", b"").decode(errors="replace").split("\x01")[:-1]


class HostileTest(unittest.TestCase):
    """Tests that run the tool in the private root: root is required, and
    cls.work is a fixture directory of the class outside /tmp and /var
    (which the runs cover with their own mounts)."""
    WORK_PREFIX = "hostile-"

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix=cls.WORK_PREFIX, dir=os.environ.get("UPDATE_BUILD_DIR", os.getcwd()))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        require_root(self)
