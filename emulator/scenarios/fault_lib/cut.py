#!/usr/bin/env python3
"""Guest side of a power cut: waits until a file (the update log or the
tool's console output) holds a text, then
waits the delay and kills the recorder's cgroup at once (cgroup.kill).

  cut.py FILE TEXT DELAY CGROUP RESULT

Writes "cut" to RESULT when processes were still running at the cut, or
"ended before the cut" / "text never logged" otherwise. Polling is a few
milliseconds, so the cut lands close to the point named."""
import os
import sys
import time


def alive(cgroup):
    with open(os.path.join(cgroup, "cgroup.procs")) as f:
        return bool(f.read().strip())


def main():
    log, text, delay, cgroup, result = sys.argv[1], sys.argv[2].encode(), float(sys.argv[3]), sys.argv[4], sys.argv[5]
    deadline = time.monotonic() + 300
    found = False
    while time.monotonic() < deadline and not found:
        try:
            with open(log, "rb") as f:
                found = text in f.read()
        except OSError:
            pass
        if not found:
            time.sleep(0.002)
    if found:
        time.sleep(delay)
    was_alive = alive(cgroup)
    with open(os.path.join(cgroup, "cgroup.kill"), "w") as f:
        f.write("1")
    while alive(cgroup):
        time.sleep(0.005)
    with open(result, "w") as f:
        f.write("cut\n" if found and was_alive else ("ended before the cut\n" if found else "text never logged\n"))


if __name__ == "__main__":
    main()
