"""The download status file and the progress file as the recorder's own
programs share them: each write under an exclusive flock on the file, in
place when the file is root's own, and whatever else stands at the path
(a link, a FIFO, another user's file, a file with a second name, one that
others may write to) replaced instead of written through. Through the real
executable (an HTTP -check, which writes both files) in the private root of
hostile_root."""
import concurrent.futures
import os
import shlex
import unittest

from hostile_root import HostileTest, run_tool
from package_fixture import build_package

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "http_server.py")
PORT = 8080
URL = "http://127.0.0.1:%d/files/Program.bin" % PORT
SERVE = ("python3 /opt/http_server.py --root /srv --port %d --log /tmp/http.log > /tmp/http.out 2>&1 & "
         "while ! grep -q ready /tmp/http.out; do :; done" % PORT)
FILES = ("/tmp/download_stat.log", "/tmp/update_rate.log")
VICTIM = "root's own file\n"
OTHER = 1000
# What stands at each path after the run: owner, mode, kind, links, inode.
AFTER = "stat -c '%%n %%u %%a %%F %%h %%i' %s > /tmp/rec/after.txt 2>&1" % " ".join(FILES)

# A peer of the recorder's: takes the lock on both files, says so, holds it,
# then notes what the files hold and which inode they are, and lets go.
PEER = r"""
import fcntl, os, sys, time
hold = float(sys.argv[1])
held = []
for path in %r:
    f = open(path, "r+")
    fcntl.flock(f, fcntl.LOCK_EX)
    held.append((path, f))
open("/tmp/peer.locked", "w").close()
time.sleep(hold)
with open("/tmp/rec/peer.txt", "w") as out:
    for path, f in held:
        f.seek(0)
        out.write("%%s %%d %%s\n" %% (path, os.fstat(f.fileno()).st_ino, f.read()))
for path, f in held:
    f.close()
""" % (FILES,)


def plant(kind, path):
    """Shell that puts a thing of this kind at path (as another user would)."""
    q = shlex.quote(path)
    victim = "/var/victim/" + os.path.basename(path)
    return {
        "link to a root file": "printf %s > %s && ln -s %s %s && chown -h %d:%d %s"
                               % (shlex.quote(VICTIM), victim, victim, q, OTHER, OTHER, q),
        "dangling link": "ln -s %s %s && chown -h %d:%d %s" % (victim, q, OTHER, OTHER, q),
        "FIFO": "mkfifo -m 0666 %s && chown %d:%d %s" % (q, OTHER, OTHER, q),
        "file of another user": "printf %s > %s && chmod 0644 %s && chown %d:%d %s"
                                % (shlex.quote(VICTIM), q, q, OTHER, OTHER, q),
        "root file with a second name": "printf %s > %s && chmod 0644 %s && ln %s %s"
                                        % (shlex.quote(VICTIM), victim, victim, victim, q),
        "root file others may write": "printf %s > %s && chmod 0666 %s" % (shlex.quote(VICTIM), q, q),
    }[kind]


def after_lines(rep):
    """{path: (uid, mode, kind, links, inode)} from the AFTER listing."""
    found = {}
    for line in rep.kept.get("/tmp/rec/after.txt", b"").decode().splitlines():
        path, uid, mode, rest = line.split(" ", 3)
        kind, links, inode = rest.rsplit(" ", 2)
        found[path] = (int(uid), mode, kind, int(links), int(inode))
    return found


class StatusFilesUnderTheLock(HostileTest):
    WORK_PREFIX = "hostile-lock-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.served = os.path.join(cls.work, "served.bin")
        build_package(cls.served, payload=bytes((i * 7) % 251 for i in range(1 << 20)))

    def http(self, before, keep=(), after=AFTER):
        return dict(args=["-mycloud", URL, "all", "-check", "-f"],
                    files={"/opt/http_server.py": SERVER, "/srv/Program.bin": self.served},
                    before="chmod 0777 /tmp && mkdir -p /var/victim && " + before + " && " + SERVE, after=after,
                    net=True, timeout=240, keep=("/tmp/rec/after.txt",) + tuple(keep))

    def run_all(self, cases):
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            futures = {name: pool.submit(run_tool, **kw) for name, kw in cases.items()}
            return {name: futures[name].result() for name in cases}

    def test_a_peer_holding_the_lock_holds_the_writes_back(self):
        """The files are root's own and a peer holds their locks when the run
        starts: while it holds them nothing is written (the peer finds its
        own content). A short hold is waited for: the tool's last records
        end up in the same files, written in place. A long one skips records
        (logged) and does not hold the run up: it ends before the peer lets
        go."""
        # Seconds the peer holds the locks: within the tool's wait, and past it.
        holds = {"short hold": (0.3, False), "long hold": (2.5, True)}
        setup = " && ".join("printf %s > %s && chmod 0644 %s" % (text, path, path)
                            for path, text in zip(FILES, ("Stat:9,DownladRate:9", "77")))
        cases = {}
        for name, (hold, _) in holds.items():
            peer = "python3 -c %s %s &" % (shlex.quote(PEER), hold)
            cases[name] = self.http(setup + " && stat -c '%%n %%i' %s > /tmp/rec/before.txt && %s "
                                    "while [ ! -e /tmp/peer.locked ]; do :; done" % (" ".join(FILES), peer),
                                    keep=("/tmp/rec/before.txt", "/tmp/rec/peer.txt", "/tmp/rec/ended") + FILES,
                                    after="[ -e /tmp/rec/peer.txt ] || touch /tmp/rec/ended; "
                                          "i=0; while [ ! -e /tmp/rec/peer.txt ] && [ $i -lt 300 ]; do "
                                          "sleep 0.1; i=$((i + 1)); done; " + AFTER)
        for name, (r, rep) in self.run_all(cases).items():
            hold, skips = holds[name]
            with self.subTest(case=name):
                self.assertEqual(rep.rc, 0, rep.console + rep.log[-3000:] + r.stderr[-3000:])
                before = dict(line.split() for line in rep.kept["/tmp/rec/before.txt"].decode().splitlines())
                peer = {}
                for line in rep.kept.get("/tmp/rec/peer.txt", b"").decode().splitlines():
                    path, inode, text = (line.split(" ", 2) + [""])[:3]
                    peer[path] = (inode, text)
                self.assertEqual(peer, {FILES[0]: (before[FILES[0]], "Stat:9,DownladRate:9"),
                                        FILES[1]: (before[FILES[1]], "77")},
                                 "nothing written while the peer held the locks")
                after = after_lines(rep)
                for path in FILES:
                    self.assertEqual(str(after[path][4]), before[path], "%s kept in place" % path)
                skipped = [line for line in rep.log.splitlines() if "is locked by another process" in line]
                self.assertEqual(bool(skipped), skips, skipped)
                if skips:
                    self.assertIn("/tmp/rec/ended", rep.kept, "the run ended while the peer held the locks")
                    for path in FILES:
                        self.assertTrue(any(path in line for line in skipped), (path, skipped))
                else:
                    self.assertEqual(rep.kept[FILES[0]].decode(), "Stat:0,DownladRate:100")
                    self.assertNotEqual(rep.kept[FILES[1]].decode(), "77")
                    self.assertRegex(rep.kept[FILES[1]].decode(), r"^(\d|[1-9]\d|100)$")

    def test_what_another_user_put_there_is_replaced_not_written_through(self):
        """Each planted thing at both paths: the run succeeds without
        hanging, the files left are root's own regular files with one name
        (none others may write), and every root file a plant named is as it
        was."""
        kinds = ("link to a root file", "dangling link", "FIFO", "file of another user",
                 "root file with a second name", "root file others may write")
        victims = ["/var/victim/" + os.path.basename(p) for p in FILES]
        cases = {kind: self.http(" && ".join(plant(kind, p) for p in FILES), keep=victims) for kind in kinds}
        for kind, (r, rep) in self.run_all(cases).items():
            with self.subTest(plant=kind):
                self.assertEqual(rep.rc, 0, rep.console + rep.log[-3000:] + r.stderr[-3000:])
                after = after_lines(rep)
                for path in FILES:
                    uid, mode, what, links, _ = after[path]
                    self.assertEqual((uid, what, links), (0, "regular file", 1), path)
                    self.assertEqual(int(mode, 8) & 0o022, 0, "%s mode %s" % (path, mode))
                for victim in victims:
                    if kind == "dangling link":
                        self.assertNotIn(victim, rep.files)
                    elif kind in ("link to a root file", "root file with a second name"):
                        self.assertEqual(rep.kept[victim].decode(), VICTIM, victim)


if __name__ == "__main__":
    unittest.main(verbosity=2)
