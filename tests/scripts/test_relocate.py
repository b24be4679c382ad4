"""A checkout under /tmp is run through a bind mount elsewhere: each script
that relocates re-runs itself there with every argument it was given.

The scripts are the tree's own, copied into a scratch checkout under /tmp;
the first thing each runs once relocated (scripts/setup.sh, the fault runner)
is a stand-in that records where it runs and the arguments of the script that
called it, and stops that script.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("UPDATE_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MOUNT = "/srv/update-checkout"
RECORD_ENV = "RELOCATION_RECORD"

# The record: where the stand-in ran and its caller's command line (the
# relocated script as bash runs it); exit 1 stops the caller.
SETUP_STANDIN = '''#!/usr/bin/env bash
python3 -c 'import json, os, sys
argv = open("/proc/%s/cmdline" % sys.argv[2], "rb").read().split(b"\\0")[:-1]
with open(sys.argv[1], "a") as f:
    f.write(json.dumps({"cwd": os.getcwd(), "caller": [a.decode() for a in argv]}) + "\\n")' "$RELOCATION_RECORD" "$PPID"
exit 1
'''
RUNNER_STANDIN = '''import json, os, sys
with open(os.environ["RELOCATION_RECORD"], "a") as f:
    f.write(json.dumps({"cwd": os.getcwd(), "argv": sys.argv[1:]}) + "\\n")
sys.exit(1)
'''
STANDINS = {"scripts/setup.sh": SETUP_STANDIN, "tests/faults/run.py": RUNNER_STANDIN}

ODD = ["a b", "", "*", "--x=1 2"]
# Script run, its arguments, and what its stand-in must see once relocated.
CASES = [
    ("scripts/demo.sh", ["--arm"], {"caller": ["bash", "emulator/demo.sh", "--arm"]}),
    ("emulator/demo.sh", ["--arm"] + ODD, {"caller": ["bash", "emulator/demo.sh", "--arm"] + ODD}),
    ("emulator/demo.sh", [], {"caller": ["bash", "emulator/demo.sh"]}),
    ("scripts/test.sh", ODD, {"caller": ["bash", "scripts/test.sh"] + ODD}),
    ("scripts/faults.sh", ["--quick"] + ODD, {"argv": ["--quick"] + ODD}),
    ("scripts/faults.sh", [], {"argv": []}),
]


def relocating_scripts():
    """The tree's shell scripts that call relocate_checkout."""
    found = set()
    for root, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        for name in files:
            path = os.path.join(root, name)
            if name.endswith(".sh") and name != "relocate.sh":
                with open(path, errors="replace") as f:
                    if "relocate_checkout " in f.read():
                        found.add(os.path.relpath(path, SOURCE))
    return found


class Relocation(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("the relocation needs root and unshare (a private mount namespace)")
        self.tree = tempfile.mkdtemp(prefix="relocate-checkout-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.tree)
        for path in {"scripts/relocate.sh"} | {c[0] for c in CASES} | relocating_scripts():
            os.makedirs(os.path.join(self.tree, os.path.dirname(path)), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, path), os.path.join(self.tree, path))
        for path, text in STANDINS.items():
            os.makedirs(os.path.join(self.tree, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.tree, path), "w") as f:
                f.write(text)

    def run_script(self, script, args):
        record = os.path.join(self.tree, "record")
        if os.path.exists(record):
            os.remove(record)
        env = {k: v for k, v in os.environ.items() if k != "UPDATE_TEST_RELOCATED"}
        env[RECORD_ENV] = record
        r = subprocess.run(["bash", os.path.join(self.tree, script)] + args, cwd="/", env=env,
                           capture_output=True, text=True, timeout=60)
        with open(record) if os.path.exists(record) else open(os.devnull) as f:
            seen = [json.loads(line) for line in f if line.strip()]
        return r, seen

    def test_every_relocating_script_is_in_the_table(self):
        self.assertEqual(relocating_scripts(), {c[0] for c in CASES} - {"scripts/demo.sh"})

    def test_each_script_reruns_in_the_mount_with_every_argument(self):
        for script, args, expected in CASES:
            with self.subTest(script=script, args=args):
                r, seen = self.run_script(script, args)
                self.assertTrue(seen, "%s: nothing ran relocated (status %d): %s" % (script, r.returncode, r.stderr))
                want = dict(expected, cwd=MOUNT)
                self.assertEqual({k: seen[0].get(k) for k in want}, want, r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
