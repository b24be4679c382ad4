#!/usr/bin/python3
"""Process 1 of a test namespace (isolated.sh).

Starts the command, reaps every process that ends up orphaned, and survives
SIGTERM: the tool's reboot sends it to process 1, and here each one is
recorded as a line "SIGTERM from PID EXE" in /tmp/init.sigterm, so a test
can check the reboot requests. Ends with the command's exit status (a
signal N reads as 128 + N), which takes the whole namespace with it.
"""
import os
import signal
import sys

RECORD = "/tmp/init.sigterm"
HANDLED = {signal.SIGTERM, signal.SIGCHLD, signal.SIGINT, signal.SIGHUP}


def record_sigterm(pid):
    try:
        exe = os.readlink("/proc/%d/exe" % pid)
    except OSError:
        exe = "?"
    with open(RECORD, "a") as f:
        f.write("SIGTERM from %d %s\n" % (pid, exe))


def main():
    argv = sys.argv[1:]
    if not argv:
        sys.stderr.write("usage: ns_init.py COMMAND [ARG...]\n")
        return 2
    signal.pthread_sigmask(signal.SIG_BLOCK, HANDLED)
    child = os.fork()
    if child == 0:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, HANDLED)
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    while True:
        info = signal.sigwaitinfo(HANDLED)
        if info.si_signo == signal.SIGTERM:
            record_sigterm(info.si_pid)
        elif info.si_signo != signal.SIGCHLD:
            os.kill(child, info.si_signo)
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            if pid == child:
                code = os.waitstatus_to_exitcode(status)
                return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
