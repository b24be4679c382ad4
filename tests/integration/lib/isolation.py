"""Runs the real executable where its effects cannot reach this machine.

The update flow signals process 1, kills processes by name, removes files in
/tmp and /var and writes flash devices. Every run that may go past argument
parsing goes through run_isolated(): a new PID and mount namespace with
private tmpfs mounts on /tmp, /var and any further path the test names.
"""
import os
import shlex
import subprocess

UNSHARE = ["unshare", "--pid", "--mount", "--fork", "--mount-proc", "--propagation", "private"]

# A reboot sends SIGTERM to process 1, which ignores signals it has no handler
# for: a shell as process 1 of the namespace records each request here with
# this trap (it runs the trap once its foreground command has ended, so the
# three requests of one reboot, pending together, leave one line "TERM").
PID1_RECORD = "/tmp/rec/pid1"
PID1_TRAP = "trap 'echo TERM >> %s' TERM; mkdir -p %s; " % (PID1_RECORD, os.path.dirname(PID1_RECORD))


def run_isolated(argv, setup="", tmpfs=("/tmp", "/var"), timeout=60, env=None, stdin_data=None):
    """Runs argv inside fresh namespaces.

    setup is shell run after the private mounts (as root, inside), e.g. to
    create /var/log or copy fixtures into /tmp; files outside are visible
    read-only through their normal paths unless a tmpfs covers them.
    Returns the CompletedProcess (stdout and stderr as text).
    """
    mounts = "".join("mkdir -p %s && mount -t tmpfs tmpfs %s && " % (shlex.quote(p), shlex.quote(p)) for p in tmpfs)
    script = mounts + "mkdir -p /var/log /var/runtime/log && " + (setup + " && " if setup else "") + 'exec "$@"'
    cmd = UNSHARE + ["sh", "-c", script, "isolated"] + list(argv)
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env,
                          input=stdin_data)


def run_recording_pid1(argv, **kw):
    """run_isolated(argv) as the child of a shell that is process 1 and
    records the termination requests it gets. Returns (CompletedProcess,
    record): the record's lines (empty: no reboot was asked for); the
    CompletedProcess holds argv's output and exit status."""
    script = PID1_TRAP + '"$@"; rc=$?; echo "@@pid1 $(cat %s 2>/dev/null | tr "\\n" " ")"; exit $rc' % PID1_RECORD
    r = run_isolated(["sh", "-c", script, "pid1"] + list(argv), **kw)
    head, _, record = r.stdout.rpartition("@@pid1 ")
    r.stdout = head
    return r, record.split()


def run_plain(argv, timeout=30):
    """Runs an informational command (one that never goes past parsing)."""
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=timeout)


def in_namespace_script(body, timeout=120, tmpfs=("/tmp", "/var")):
    """Runs a whole shell script inside the namespaces; for tests that need
    several steps in one private world (fixtures, the tool, reading results)."""
    return run_isolated(["sh", "-c", body], tmpfs=tmpfs, timeout=timeout)


def require_root(testcase):
    if os.geteuid() != 0:
        testcase.skipTest("needs root for private mount namespaces")


def private_root_steps(root):
    """Shell steps (a list) that make root a tmpfs holding the machine's /usr
    and /etc read-only, with the top-level program and library folders
    (links under merged /usr, else bind mounts), for chroot runs."""
    steps = ["mkdir -p %s" % root, "mount -t tmpfs tmpfs %s" % root]
    for d in ("usr", "etc"):
        steps += ["mkdir %s/%s" % (root, d), "mount --bind /%s %s/%s" % (d, root, d),
                  "mount -o remount,bind,ro %s/%s" % (root, d)]
    for d in ("bin", "sbin", "lib", "lib64", "lib32", "libx32"):
        steps.append('if [ -L /{d} ]; then ln -s "$(readlink /{d})" {r}/{d}; '
                     'elif [ -d /{d} ]; then mkdir {r}/{d} && mount --bind /{d} {r}/{d}; fi'.format(d=d, r=root))
    return steps
