"""Helpers for the fetch tests: the device around the tool, packages, the
real executable, servers and recorders.

Every suite runs inside isolated.sh (its own PID, mount and network
namespaces, a private root with private /tmp, /var and /program, and an init
of its own as process 1), so fixed paths such as /tmp/Program.bin and
/var/log/update.log belong to the suite alone, and the tool's service stop,
kills and reboot requests reach nothing outside.
"""
import os
import shutil
import socket
import subprocess
import time

UPDATE = os.environ.get("UPDATE_BIN", "")
MKPKG = os.environ.get("MKPKG", "")
PROBE = os.environ.get("FETCH_PROBE", "")
SERVERS = os.environ.get("FETCH_SERVERS", os.path.join(os.path.dirname(__file__), "..", "servers"))
PACKAGE = "/tmp/Program.bin"
STAT_FILE = "/tmp/download_stat.log"
RATE_FILE = "/tmp/update_rate.log"
LOG_FILE = "/var/log/update.log"
SIGTERM_RECORD = "/tmp/init.sigterm"
STANDIN_DIR = "/tmp/standin"
REC_DIR = "/tmp/rec"
# The device's own public version; packages are made one step newer.
DEVICE_PUB = "A1001P01"
PACKAGE_PUB = "A1001P02"
# The board type the tool reads where the recorder's kernel file is missing.
BOARD_TYPE = "Unknown"
# Sleeps of the flow (service stop, pauses, watch polls, reboot stages) run
# at this fraction of their time unless a test needs them real.
TIME_SCALE = "0.1"

# Stands in for the recorder's service programs (and for reboot, which the
# single-image failure runs): records each call.
STANDIN = """#!/bin/sh
printf '%s\\n' "$(basename "$0") $*" >> /tmp/standin/calls
"""

# Stands in for a program the tool runs, recording how it was called: as a
# BusyBox applet (bind-mounted over /bin/busybox) it also puts the package
# in place; as the package's own update tool (extracted to /tmp/busybox) it
# also keeps what the status files held when it ran, and may spoil the
# download status file. Control files in /tmp/rec choose its exit status
# and action.
RECORDER = """#!/bin/sh
case $0 in /tmp/busybox) kind=tool ;; *) kind=applet ;; esac
dir=/tmp/rec
mkdir -p $dir
n=$(cat $dir/$kind.count 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > $dir/$kind.count
printf '%s\\0' "$0" "$@" > $dir/$kind.argv.$n
date +%s.%N > $dir/$kind.time.$n
for f in update_rate download_stat; do
    if [ -e /tmp/$f.log ]; then cat /tmp/$f.log > $dir/$kind.$f.$n; fi
done
if [ $kind = applet ] && [ -f $dir/package ]; then cp $dir/package /tmp/Program.bin; fi
case $(cat $dir/$kind.action 2>/dev/null) in
    rmstat) rm -f /tmp/download_stat.log ;;
    loopstat) rm -f /tmp/download_stat.log; ln -s /tmp/download_stat.log /tmp/download_stat.log ;;
    keeppkg) cp "$3/Program.bin" $dir/$kind.pkg.$n; cp "$3/Program.bin.sig" $dir/$kind.sig.$n 2>/dev/null ;;
    killself) date +%s.%N > $dir/$kind.end.$n; kill -KILL $$ ;;
esac
echo "recorder: $kind run $n" >&2
code=$(cat $dir/$kind.exit 2>/dev/null || echo 0)
date +%s.%N > $dir/$kind.end.$n
exit $code
"""


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    os.chmod(path, mode)


def log_text():
    return read(LOG_FILE) if os.path.exists(LOG_FILE) else ""


def sigterms():
    """The reboot requests process 1 has seen so far, one line each."""
    return read(SIGTERM_RECORD).splitlines() if os.path.exists(SIGTERM_RECORD) else []


def prepare_device():
    """The parts of the recorder the flow reads or runs around the fetch: the
    version file, and harmless service programs first on PATH."""
    write("/program/.version", "PUB:%s\nNEW:N1\nINN:INNER1\nBUILD:2026-01-02 03:04:05\n" % DEVICE_PUB)
    for name in ("mt", "pg_ctl", "killall", "reboot"):
        write(os.path.join(STANDIN_DIR, name), STANDIN, 0o755)
    os.makedirs("/var/runtime/log", exist_ok=True)
    os.makedirs(REC_DIR, exist_ok=True)
    write(os.path.join(REC_DIR, "recorder.sh"), RECORDER, 0o755)


def standin_calls():
    path = os.path.join(STANDIN_DIR, "calls")
    return read(path).splitlines() if os.path.exists(path) else []


SERVICE_STOP = ["mt boardagent set smart stop", "killall daemon core",
                "pg_ctl stop -D /var/fs_disk/database -m fast", "killall postgres"]


def payload(size, seed):
    block = bytes((seed * 131 + i * 7) % 251 for i in range(4096))
    return (block * (size // len(block) + 1))[:size]


def make_package(path, program_size, inner="V2", seed=1, pub=PACKAGE_PUB, tool=False):
    """A package for this board (compatible with "Unknown") made by mkpkg:
    a program image of program_size bytes and, with tool=True, the recorder
    as the package's own update tool. Returns the package's bytes."""
    work = "/tmp/mkpkg.%d" % seed
    os.makedirs(work, exist_ok=True)
    program = os.path.join(work, "program.img")
    write(program, payload(program_size, seed))
    argv = [MKPKG, "create", "-o", path, "--inner", inner, "--pub", pub, "--compat", "NVR8$" + BOARD_TYPE,
            "--program", program]
    if tool:
        # A shell script stands in for the package's tool.
        argv += ["--tool", os.path.join(REC_DIR, "recorder.sh"), "--allow-foreign-tool"]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(work)
    return read(path, "rb")


def clean_tmp():
    for path in (PACKAGE, STAT_FILE, RATE_FILE, LOG_FILE, "/tmp/busybox", "/tmp/lnAll.bin"):
        if os.path.lexists(path):
            os.unlink(path)
    for path in (os.path.join(STANDIN_DIR, "calls"),):
        if os.path.exists(path):
            os.unlink(path)


def tool_env(scale=TIME_SCALE):
    """The tool's environment: the stand-ins first on PATH, and the flow's
    sleeps at the given scale (None: at their real length)."""
    env = dict(os.environ)
    env["PATH"] = STANDIN_DIR + ":" + env.get("PATH", "/usr/bin:/bin")
    if scale is None:
        env.pop("UPDATE_TEST_TIME_SCALE", None)
    else:
        env["UPDATE_TEST_TIME_SCALE"] = scale
    return env


def update(*args, scale=TIME_SCALE, timeout=150):
    """Runs the real executable; returns (exit status as the tool's int
    result, console output). Sanitizer reports fail the test."""
    done = subprocess.run([UPDATE] + [str(a) for a in args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=timeout, env=tool_env(scale))
    out = done.stdout.decode(errors="replace")
    if "Sanitizer" in out or "runtime error:" in out:
        raise AssertionError("sanitizer report:\n" + out)
    rc = done.returncode
    return (rc - 256 if rc > 127 else rc), out


def probe(*steps, timeout=60):
    """Runs the status-file probe; returns (exit code, output)."""
    done = subprocess.run([PROBE] + [str(s) for s in steps], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)
    out = done.stdout.decode(errors="replace")
    if "Sanitizer" in out or "runtime error:" in out:
        raise AssertionError("sanitizer report:\n" + out)
    return done.returncode, out


def probe_results(output):
    """The "probe: STEP result=..." lines as dicts, in order."""
    found = []
    for line in output.splitlines():
        if line.startswith("probe: ") and " result=" in line:
            fields = line[len("probe: "):].split()
            entry = {"step": fields[0]}
            entry.update(dict(f.split("=", 1) for f in fields[1:]))
            found.append({k: (int(v) if k != "step" else v) for k, v in entry.items()})
    return found


class Server:
    """A server process of the test, stopped by stop()."""

    def __init__(self, argv, ready_port=None, ready_line=None, stdin=None):
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if ready_line is not None:
            line = self.proc.stdout.readline().decode().strip()
            if line != ready_line:
                self.stop()
                raise RuntimeError("server did not start: %r" % line)
        if ready_port is not None:
            wait_port(ready_port, self.proc)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.stdout.read().decode(errors="replace") if self.proc.stdout else ""


def wait_port(port, proc):
    deadline = time.time() + 10
    hexport = ":%04X" % port
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server ended early")
        with open("/proc/net/tcp") as f:
            if any(line.split()[1].endswith(hexport) for line in f.readlines()[1:]):
                return
        time.sleep(0.05)
    raise RuntimeError("server not listening on %d" % port)


def tftp_server(root):
    """tftpd-hpa serving root on 127.0.0.1:69 (the port the tool's tftp uses).

    The test binds the socket and hands it over the way inetd does: in its
    standalone mode tftpd-hpa resolves its address with AI_ADDRCONFIG, which
    finds nothing in a namespace that has only a loopback device."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 69))
    try:
        return Server(["/usr/sbin/in.tftpd", "--user", "nobody", "--blocksize", "65464", "--secure", root],
                      stdin=sock.fileno())
    finally:
        sock.close()


def ftp_server(home, user, password):
    """vsftpd on 127.0.0.1:21 with one local user whose home is home. The
    user exists only in this mount namespace: copies of /etc/passwd and
    /etc/shadow with the user added are bind-mounted over the real ones."""
    os.chmod("/tmp/srv", 0o755)
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(), check=True,
                            stdout=subprocess.PIPE).stdout.decode().strip()
    for name, line in (("passwd", "%s:x:4242:4242:fetch test:%s:/bin/sh\n" % (user, home)),
                       ("shadow", "%s:%s:19000:0:99999:7:::\n" % (user, hashed))):
        copy = "/tmp/srv/" + name
        write(copy, read("/etc/" + name) + line, 0o644 if name == "passwd" else 0o640)
        subprocess.run(["mount", "--bind", copy, "/etc/" + name], check=True)
    os.makedirs("/tmp/srv/empty", exist_ok=True)
    conf = "/tmp/srv/vsftpd.conf"
    write(conf, "\n".join([
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=21", "background=NO",
        "anonymous_enable=NO", "local_enable=YES", "write_enable=NO", "pam_service_name=vsftpd",
        "secure_chroot_dir=/tmp/srv/empty", "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
        "xferlog_enable=NO", "vsftpd_log_file=/tmp/srv/vsftpd.log", "pasv_enable=YES",
        "pasv_min_port=30000", "pasv_max_port=30100", "delay_failed_login=0", "utf8_filesystem=YES", ""]))
    return Server(["/usr/sbin/vsftpd", conf], ready_port=21)


def http_server(root, port, log, tls=None, hold=40):
    argv = ["/usr/bin/python3", os.path.join(SERVERS, "http_server.py"), "--root", root, "--port", str(port),
            "--log", log, "--hold", str(hold)]
    if tls:
        argv += ["--cert", tls[0], "--key", tls[1]]
    return Server(argv, ready_line="ready")


def self_signed_cert(directory):
    os.makedirs(directory, exist_ok=True)
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def bind_recorder_over(path):
    """Bind-mounts the recorder over an existing program (inside the suite's
    mount namespace only)."""
    subprocess.run(["mount", "--bind", os.path.join(REC_DIR, "recorder.sh"), path], check=True)


def set_recorder(kind, exit_code=0, action="", package=None):
    """Resets the recorder's runs of kind ("applet" or "tool") and sets what
    it does next."""
    for name in os.listdir(REC_DIR):
        if name.startswith(kind + "."):
            os.unlink(os.path.join(REC_DIR, name))
    write(os.path.join(REC_DIR, kind + ".exit"), "%d\n" % exit_code)
    write(os.path.join(REC_DIR, kind + ".action"), action + "\n")
    if kind == "applet":
        target = os.path.join(REC_DIR, "package")
        if package is not None:
            shutil.copy(package, target)
        elif os.path.exists(target):
            os.unlink(target)


def recorded_runs(kind):
    """What the recorder saw as kind, in order: dicts with argv, time (its
    start), end (just before it exits) and the status files' texts at its
    start (None where a file was missing)."""
    runs = []
    n = 1
    while os.path.exists(os.path.join(REC_DIR, "%s.argv.%d" % (kind, n))):
        base = os.path.join(REC_DIR, "%s.%%s.%d" % (kind, n))
        run = {"argv": read(base % "argv", "rb").decode().split("\0")[:-1],
               "time": float(read(base % "time")),
               "end": float(read(base % "end")) if os.path.exists(base % "end") else None}
        for name in ("update_rate", "download_stat"):
            run[name] = read(base % name) if os.path.exists(base % name) else None
        runs.append(run)
        n += 1
    return runs
