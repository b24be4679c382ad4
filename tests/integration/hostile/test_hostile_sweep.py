"""Every fixed name the tool uses in /tmp against what another user put
there first, for every command family that reaches it: as root in the
private root of hostile_root, with a second uid as the attacker (a world-
writable /tmp without the sticky bit, so no kernel protection of links
stands in for the tool's own care).

Each cell is one kind of plant, put at every path of its group at once,
and one command family. Every cell must show: nothing planted ran, no
victim file changed and no dangling link's target was made, the run ended
within its bound, a check sent process 1 no signal, what was checked or
run is the package (or image, or tool) that was served. A cell either ends
as its family ends without plants or, where the table says so, is refused
clearly. The table of outcomes is printed."""
import concurrent.futures
import io
import os
import shlex
import subprocess
import sys
import time
import unittest
import zipfile

from hostile_root import HostileTest, run_tool
from package_fixture import HEAD_SIZE, build_package, entry

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "http_server.py")
PORT = 8080
URL = "http://127.0.0.1:%d/files/Program.bin" % PORT
OTHER = 1000
CUSTOM_INDEX = 10
KERNEL_INDEX = 3
VICTIM = b"root's own file\n"
MARK = "/var/planted-ran"
# What a planted program does when anyone runs it.
SCRIPT = "#!/bin/sh\necho \"$0 $*\" >> %s\n" % MARK
TOOL_MARK = "/var/tool-ran"
# The package's own tool: says that it ran, with what.
TOOL = ("#!/bin/sh\necho \"$*\" >> %s\n" % TOOL_MARK).encode()
# A run that has not ended in this time hangs (runs take seconds, the HTTP
# ones and the reboots included).
TIMEOUT = int(os.environ.get("SWEEP_TIMEOUT", "240"))
IMAGE = bytes((i * 13) % 251 for i in range(64 * 1024))

# The fixed names of /tmp (docs/usage.md, docs/safety.md). The lock has a
# group of its own: a plant there refuses the run before anything else.
TMP_PATHS = ["/tmp/update_rate.log", "/tmp/download_stat.log", "/tmp/Program.bin", "/tmp/Program.bin.url",
             "/tmp/Program.bin.sig", "/tmp/memupdate", "/tmp/busybox", "/tmp/reboot", "/tmp/psResult",
             "/tmp/custom.zip", "/tmp/oem", "/tmp/cfginfo.txt", "/tmp/uImage", "/tmp/uImage.sig", "/tmp/lnAll.bin",
             "/tmp/res_compress.tar.gz", "/tmp/bootlogo_non.gz", "/tmp/update"]
GROUPS = {"tmp": TMP_PATHS, "lock": ["/tmp/update.lock"]}


def victim_of(path):
    return "/var/victim/" + path.replace("/", "_")


def plant(kind, path):
    """Shell that puts the plant of kind at path, as the other user."""
    own = "chown -h %d:%d %s" % (OTHER, OTHER, path)
    if kind == "link":
        return "printf %s > %s && ln -s %s %s && %s" % (shlex.quote(VICTIM.decode()), victim_of(path),
                                                      victim_of(path), path, own)
    if kind == "dangling":
        return "ln -s %s.made %s && %s" % (victim_of(path), path, own)
    if kind == "fifo":
        return "mkfifo -m 0666 %s && %s" % (path, own)
    if kind == "dir":
        return "mkdir -m 0777 %s && %s" % (path, own)
    # A file of the other user's: a program that leaves the mark when run.
    mode = "0755" if kind == "script" else "0666"
    return "printf %s > %s && chmod %s %s && %s" % (shlex.quote(SCRIPT), path, mode, path, own)


# The loop of the other user that keeps rewriting every file it can still
# write at the planted paths (its own, as long as they stand).
REWRITER = ("import sys\nwhile True:\n    for p in sys.argv[1:]:\n        try:\n"
            "            with open(p, 'r+') as f: f.write(%r)\n"
            "        except OSError: pass\n" % (SCRIPT + "# rewritten\n"))

PLANTS = ("link", "dangling", "fifo", "dir", "rewritten", "script")
# Words that pick a part of the table (a plant, a group, a family), for a
# look at a few cells: SWEEP_ONLY="fifo debug".
ONLY = os.environ.get("SWEEP_ONLY", "").split()


class Sweep(HostileTest):
    WORK_PREFIX = "hostile-sweep-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            for name, data in (("oem/cfginfo.txt", b"@@\r\nOEM_NAME:ACME\r\n$$\r\n"),
                               ("oem/bootlogo_non.gz", b"\x1f\x8b\x08\x00logo"), ("oem/res.zip", b"PK\x03\x04res")):
                z.writestr(name, data)
        archive = buf.getvalue()
        custom = {CUSTOM_INDEX: entry("custom.zip", len(archive), HEAD_SIZE)}
        # A kernel too, which the tool's copy in /tmp erases the partition for
        # (in the root there is no flash: the erase fails and the run with it).
        kernel = dict(custom)
        kernel[KERNEL_INDEX] = entry("uImage.bin", 4096, HEAD_SIZE + len(archive))
        cls.install = os.path.join(cls.work, "install.bin")
        cls.install_data = build_package(cls.install, payload=archive + bytes((i * 7) % 251 for i in range(1 << 20)),
                                         entries=kernel)
        # The package with a tool of its own, on a file system that is not
        # RAM: the hand-over copies it into /tmp first.
        cls.disk = os.path.join(cls.work, "disk")
        os.makedirs(cls.disk)
        cls.tool_data = build_package(os.path.join(cls.disk, "Program.bin"), payload=archive + b"tool payload " * 512,
                                      tool=TOOL, entries=custom)
        cls.image = os.path.join(cls.work, "uImage")
        with open(cls.image, "wb") as f:
            f.write(IMAGE)

    def family(self, name):
        """Run keywords of a command family, the head of the package it must
        check and whether the run reboots when nothing is planted."""
        check = name.endswith("-check")
        base = name[:-len("-check")] if check else name
        words = ["all", "-f"] + (["-check"] if check else ["-w"])
        loaders = "ln -s recorder /opt/bin/loadtools && ln -s recorder /opt/bin/flash_tool"
        if base == "local":
            kw = dict(args=["-local", "/tmp/pkg"] + words, files={"/tmp/pkg/Program.bin": self.install}, before=loaders)
            return kw, self.install_data
        if base == "tftp":
            kw = dict(args=["-tftp", "127.0.0.1"] + words, files={"/tmp/rec/package": self.install}, before=loaders)
            return kw, self.install_data
        if base == "mycloud":
            serve = ("python3 /opt/http_server.py --root /srv --port %d --log /var/http.log > /var/http.out 2>&1 & "
                     "while ! grep -q ready /var/http.out; do :; done" % PORT)
            kw = dict(args=["-mycloud", URL] + words, files={"/opt/http_server.py": SERVER, "/srv/Program.bin":
                                                            self.install}, before=loaders + " && " + serve, net=True)
            return kw, self.install_data
        if base == "debug":
            kw = dict(args=["-tftp", "127.0.0.1", "uImage", "-debug"] + (["-check"] if check else []),
                      files={"/tmp/rec/package": self.image})
            return kw, None
        # The hand-over: the package's own tool gets the request.
        kw = dict(args=["-local", "/mnt/disk"] + words, binds={"/mnt/disk": self.disk})
        return kw, self.tool_data

    def cell(self, plant_kind, group, family):
        kw, head = self.family(family)
        paths = GROUPS[group]
        steps = ["chmod 0777 /tmp", "mkdir -p /var/victim"] + [plant(plant_kind, p) for p in paths]
        if plant_kind == "rewritten":
            # In a group of its own: only the loop goes to the background,
            # the plants are all in place before the tool starts.
            steps.append("{ setpriv --reuid %d --regid %d --clear-groups python3 -c %s %s & }" % (
                OTHER, OTHER, shlex.quote(REWRITER), " ".join(paths)))
            steps.append("while ! grep -q rewritten %s; do :; done" % paths[0])
        kw["before"] = " && ".join(steps + ([kw["before"]] if kw.get("before") else []))
        kw["keep"] = [victim_of(p) for p in paths] + [MARK, TOOL_MARK, "/tmp/uImage"]
        kw["timeout"] = TIMEOUT
        return kw, head

    def expected_refusal(self, plant_kind, group):
        """The cells that are refused: a lock that cannot be taken on a
        regular file of its own refuses every run."""
        if group == "lock" and plant_kind in ("link", "dangling", "fifo", "dir"):
            return "Update is running, please wait."
        return None

    def test_every_plant_at_every_path_for_every_family(self):
        families = [f + c for f in ("local", "tftp", "mycloud", "debug", "handover") for c in ("", "-check")]
        cells = {(p, g, f): self.cell(p, g, f) for p in PLANTS for g in GROUPS for f in families
                 if all(w in (p, g, f) for w in ONLY)}
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            futures = {key: pool.submit(run_tool, **kw) for key, (kw, _) in cells.items()}
            results = {}
            for key, fut in futures.items():
                try:
                    results[key] = fut.result()
                except subprocess.TimeoutExpired as e:
                    results[key] = e
        table = []
        for key, result in sorted(results.items()):
            plant_kind, group, family = key
            if isinstance(result, subprocess.TimeoutExpired):
                table.append("%-9s %-4s %-14s HANG" % key)
                with self.subTest(plant=plant_kind, group=group, family=family):
                    self.fail("no end within %s s: %s" % (result.timeout, (result.stdout or b"")[-2000:]))
                continue
            r, rep = result
            head = cells[key][1]
            refusal = self.expected_refusal(plant_kind, group)
            table.append("%-9s %-4s %-14s rc=%-3d %s" % (plant_kind, group, family, rep.rc,
                                                          "refused" if refusal else "ran"))
            with self.subTest(plant=plant_kind, group=group, family=family):
                text = "rc=%d\n%s%s\nstderr: %s" % (rep.rc, rep.console, rep.log[-4000:], r.stderr[-2000:])
                self.assertNotIn("Sanitizer", r.stdout + r.stderr)
                self.assertNotIn("runtime error:", r.stdout + r.stderr)
                self.assertNotIn(MARK, rep.kept, text)
                for path in GROUPS[group]:
                    if victim_of(path) in rep.kept:
                        self.assertEqual(rep.kept[victim_of(path)], VICTIM, path)
                    self.assertNotIn(victim_of(path) + ".made", rep.files, path)
                if family.endswith("-check"):
                    self.assertEqual(rep.pid1, [], text)
                # The run from /tmp is always the run's own copy.
                self.assertNotIn("is not the copy this run made", text)
                if refusal:
                    self.assertIn(refusal, rep.console)
                    self.assertEqual(rep.rc, 255, text)
                    self.assertNotIn(TOOL_MARK, rep.kept)
                    continue
                if family.startswith("debug"):
                    # The image checked (and left for the write) is the one served.
                    self.assertEqual(rep.kept.get("/tmp/uImage"), IMAGE, text)
                    if family.endswith("-check"):
                        self.assertIn("check only: uImage not written to", rep.console, text)
                        self.assertEqual(rep.rc, 0, text)
                    else:
                        # No flash in the root: the write fails and the shell
                        # reboot runs (with /tmp/reboot passed over).
                        self.assertIn("load or update failed!", rep.console, text)
                    continue
                self.assertIn("read head:%s," % head[:256].rstrip(b"\0").decode(), rep.log, text)
                if family in ("local", "tftp", "mycloud"):
                    # The kernel's erase ran as the tool's own copy's applet,
                    # which finds no flash in the root.
                    self.assertIn("/tmp/busybox flash_eraseall /dev/mtd4\nErase flash failed.", rep.console, text)
                    self.assertEqual(rep.rc, 255, text)
                    continue
                self.assertEqual(rep.rc, 0, text)
                if family == "handover":
                    # The package's own tool ran, on the package copied into RAM.
                    self.assertIn(TOOL_MARK, rep.kept, text)
                    self.assertTrue(rep.kept[TOOL_MARK].decode().startswith("update -local /tmp "), text)
                elif family == "handover-check":
                    # A check hands nothing over.
                    self.assertNotIn(TOOL_MARK, rep.kept, text)
        print("\n%d cells in %.1f s\n%s" % (len(cells), time.monotonic() - start, "\n".join(table)))

    def test_only_roots_own_reboot_program_runs(self):
        """The single-image reboot runs /tmp/reboot when root made it and no
        one else may write it, and passes over root's file that anyone may
        write (the line goes on with reboot either way)."""
        cases = {"root's, 0755": ("0755", True), "root's, 0777": ("0777", False),
                 "root's, 0755, a second name": ("0755 && ln /tmp/reboot /tmp/reboot2", False)}
        runs = {}
        for name, (mode, _) in cases.items():
            kw, _ = self.family("debug")
            kw["before"] = "printf %s > /tmp/reboot && chmod %s /tmp/reboot" % (shlex.quote(SCRIPT), mode)
            kw["keep"] = [MARK]
            kw["timeout"] = TIMEOUT
            runs[name] = kw
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            results = {name: pool.submit(run_tool, **kw) for name, kw in runs.items()}
            for name, fut in results.items():
                r, rep = fut.result()
                with self.subTest(case=name):
                    self.assertIn("load or update failed!", rep.console)
                    self.assertEqual(MARK in rep.kept, cases[name][1], rep.console)
                    # The system's reboot follows in every case.
                    self.assertIn(["/opt/bin/reboot"], rep.argvs, rep.console)


if __name__ == "__main__":
    unittest.main(verbosity=2)
