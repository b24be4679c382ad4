#!/usr/bin/python3
"""One recorder of the fleet: runs in its own PID and mount namespaces
(fleet.py starts it through unshare), gives itself private /tmp, /var,
/run and /program, runs the real executable's check-only HTTP update and
prints one JSON line: its exit status, its wall time and whether the
package it downloaded is the served one.

  device.py UPDATE_BIN URL SHA256
"""
import hashlib
import json
import os
import subprocess
import sys
import time


def main():
    tool, url, digest = sys.argv[1:4]
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    for path, mode in (("/tmp", "1777"), ("/var", "0755"), ("/run", "0755"), ("/program", "0755")):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=" + mode, "tmpfs", path], check=True)
    os.makedirs("/var/log")
    os.makedirs("/var/runtime/log")
    with open("/program/.version", "w") as f:
        f.write("PUB:A1001P01\nINN:FLEET0\n")
    os.makedirs("/tmp/standin")
    for name in ("mt", "pg_ctl", "killall", "reboot"):
        with open("/tmp/standin/" + name, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod("/tmp/standin/" + name, 0o755)
    env = dict(os.environ)
    env["PATH"] = "/tmp/standin:" + env.get("PATH", "/usr/bin:/bin")
    env.pop("UPDATE_TEST_TIME_SCALE", None)
    start = time.monotonic()
    done = subprocess.run([tool, "-mycloud", url, "all", "-check"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    wall = time.monotonic() - start
    same = None
    if os.path.exists("/tmp/Program.bin"):
        with open("/tmp/Program.bin", "rb") as f:
            same = hashlib.sha256(f.read()).hexdigest() == digest
    out = done.stdout.decode(errors="replace")
    print(json.dumps({"status": done.returncode, "wall": wall, "same": same,
                      "tail": "" if done.returncode == 0 and wall < float(os.environ.get("FLEET_SHOW_SLOWER", "1e9")) else out[-3000:]}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
