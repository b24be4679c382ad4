"""tamper_verified.py PACKAGE OUT: every open file of another process that holds PACKAGE's bytes
(the paused run's verified package, whatever it is named) is, through /proc/PID/fd/N and as
root, opened for writing and written, truncated, grown, and mapped shared and writable and
written; OUT gets one line per file and attempt: "FD ATTEMPT refused ERRNO" or "FD ATTEMPT done"."""
import errno
import mmap
import os
import stat
import sys


# The changes go to the payload's last bytes, away from the head that the run logs.
def write_one(path):
    fd = os.open(path, os.O_WRONLY)
    try:
        end = os.fstat(fd).st_size
        os.pwrite(fd, b"\x00\x01", end - 2)
    finally:
        os.close(fd)


def map_and_write(path):
    fd = os.open(path, os.O_RDWR)
    try:
        with mmap.mmap(fd, os.fstat(fd).st_size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE) as m:
            m[len(m) - 1] ^= 0x5a
    finally:
        os.close(fd)


def main():
    good = open(sys.argv[1], "rb").read()
    attempts = [("write", write_one), ("truncate", lambda p: os.truncate(p, len(good) - 1)),
                ("grow", lambda p: os.truncate(p, len(good) + 1)), ("map", map_and_write)]
    lines = []
    for pid in sorted((p for p in os.listdir("/proc") if p.isdigit()), key=int):
        if int(pid) in (os.getpid(), os.getppid()):
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for n in fds:
            path = "/proc/%s/fd/%s" % (pid, n)
            try:
                # Only regular files of the package's size are read (a pipe would block).
                info = os.stat(path)
                if not stat.S_ISREG(info.st_mode) or info.st_size != len(good):
                    continue
                with open(path, "rb") as f:
                    if f.read(len(good) + 1) != good:
                        continue
            except OSError:
                continue
            for what, attempt in attempts:
                try:
                    attempt(path)
                    lines.append("%s %s done" % (path, what))
                except OSError as e:
                    lines.append("%s %s refused %s" % (path, what, errno.errorcode.get(e.errno, e.errno)))
    with open(sys.argv[2], "w") as f:
        f.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
