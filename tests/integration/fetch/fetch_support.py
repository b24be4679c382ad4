"""Helpers for the fetch tests: the probe, packages, servers, fake applets.

Every test runs inside isolated.sh (its own PID, mount and network
namespaces, private /tmp and /var), so fixed paths such as /tmp/Program.bin
and /var/log/update.log belong to the test alone.
"""
import os
import shutil
import socket
import subprocess
import time

PROBE = os.environ.get("FETCH_PROBE", "")
SERVERS = os.environ.get("FETCH_SERVERS", os.path.join(os.path.dirname(__file__), "..", "servers"))
PACKAGE = "/tmp/Program.bin"
STAT_FILE = "/tmp/download_stat.log"
RATE_FILE = "/tmp/update_rate.log"
LOG_FILE = "/var/log/update.log"


def make_package(path, payload_size, inner="V2.0.1", seed=1):
    """A package head (version record and compatibility list) and a payload."""
    head = ("%s$x$PUB-%s$12345$" % (inner, inner)).encode().ljust(256, b"\0")
    compat = b"BOARD_A$BOARD_B$".ljust(1792, b"\0")
    rest = b"\0" * 2048
    block = bytes((seed * 131 + i * 7) % 251 for i in range(4096))
    payload = (block * (payload_size // len(block) + 1))[:payload_size]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(head + compat + rest + payload)
    return head + compat + rest + payload


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def log_text():
    return read(LOG_FILE) if os.path.exists(LOG_FILE) else ""


def clean_tmp():
    for path in (PACKAGE, STAT_FILE, RATE_FILE):
        if os.path.lexists(path):
            os.unlink(path)


def probe(*steps, timeout=120, env=None):
    """Runs the probe; returns (exit code, console output)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    done = subprocess.run([PROBE] + [str(s) for s in steps], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, env=full_env)
    out = done.stdout.decode(errors="replace")
    # Sanitizer builds of the probe report here; any report fails the test.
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
        out = self.proc.stdout.read().decode(errors="replace") if self.proc.stdout else ""
        return out


def wait_port(port, proc):
    deadline = time.time() + 10
    hexport = ":%04X" % port
    table = "/proc/net/tcp"
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server ended early")
        with open(table) as f:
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


RECORDER = """#!/bin/sh
# Stands in for a program the tool runs: records how it was called.
dir=/tmp/rec
n=$(cat $dir/count 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > $dir/count
printf '%s\\0' "$0" "$@" > $dir/argv.$n
if [ -f $dir/package ]; then cp $dir/package /tmp/Program.bin; fi
echo "recorder: run $n" >&2
exit ${RECORDER_EXIT:-0}
"""


def install_recorder(path, bind=True, package=None):
    """Puts the recorder at path (bind-mounted over an existing program)."""
    os.makedirs("/tmp/rec", exist_ok=True)
    script = "/tmp/rec/recorder.sh"
    with open(script, "w") as f:
        f.write(RECORDER)
    os.chmod(script, 0o755)
    if package is not None:
        shutil.copy(package, "/tmp/rec/package")
    if bind:
        subprocess.run(["mount", "--bind", script, path], check=True)
    else:
        shutil.copy(script, path)


def recorded_runs():
    """The argument vectors the recorder saw, in order."""
    runs = []
    n = 1
    while os.path.exists("/tmp/rec/argv.%d" % n):
        runs.append(read("/tmp/rec/argv.%d" % n, "rb").decode().split("\0")[:-1])
        n += 1
    return runs


def reset_recorder():
    for name in os.listdir("/tmp/rec"):
        if name.startswith("argv.") or name == "count":
            os.unlink(os.path.join("/tmp/rec", name))
