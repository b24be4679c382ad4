"""What the build configures and installs for the command line: a board id
that names no profile is refused at configure time; cmake --install lists
every file it made in its manifest (update-progress, the hard link, too), so
that an uninstall by the manifest leaves nothing behind; the manual pages
carry the release that update --version prints; the bash completion of
update completes its words."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("UPDATE_BUILD_DIR", "build/host")
UPDATE = os.environ["UPDATE_BIN"]
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kw)


class Configure(unittest.TestCase):
    def test_board_id_is_one_of_the_profiles(self):
        # The package builder alone configures in a second; the check comes before any choice of parts.
        cases = [("99", False), ("12", False), ("-1", False), ("8x", False), ("", False), ("0", True),
                 ("11", True)]
        for board, ok in cases:
            with self.subTest(board=board), tempfile.TemporaryDirectory() as tmp:
                r = run(["cmake", "-S", SOURCE, "-B", tmp, "-DUPDATE_MKPKG_ONLY=ON", "-DUPDATE_BOARD_ID=" + board])
                self.assertEqual(r.returncode == 0, ok, r.stderr)
                refusal = "UPDATE_BOARD_ID=%s names no board profile: the valid ids are 0 to 11" % board
                self.assertEqual(refusal in " ".join(r.stderr.split()), not ok, r.stderr)


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        # Every rule is of the default component; naming it gives this run a
        # manifest of its own beside the one of a plain install (another suite's).
        cls.install = run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--component", "Unspecified"])
        with open(os.path.join(BUILD, "install_manifest_Unspecified.txt")) as f:
            cls.manifest = f.read().split("\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_uninstall_by_the_manifest_leaves_no_file(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        installed = {os.path.join(root, name) for root, _, names in os.walk(self.prefix) for name in names}
        listed = {p for p in self.manifest if p}
        self.assertIn(self.path("sbin", "update-progress"), listed)
        self.assertEqual(installed - listed, set())
        with tempfile.TemporaryDirectory() as copy:
            # An uninstall of a copy of the tree, by the manifest's paths.
            subprocess.run(["cp", "-a", self.prefix + "/.", copy], check=True)
            for p in listed:
                os.unlink(os.path.join(copy, os.path.relpath(p, self.prefix)))
            left = [os.path.join(r, n) for r, _, names in os.walk(copy) for n in names]
            self.assertEqual(left, [])

    def test_manual_pages_carry_the_release(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        release = run([UPDATE, "--version"]).stdout.split()[1]
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            self.assertEqual(release, re.search(r"^project\(update VERSION ([^ )]+)", f.read(), re.M).group(1))
        for page in ("man8/update.8", "man1/mkpkg.1"):
            with self.subTest(page=page):
                with open(self.path("share", "man", page)) as f:
                    head = f.readline()
                self.assertRegex(head, r'^\.TH [A-Z]+ [18] "[^"]*" "update %s" ' % re.escape(release))
                r = run(["man", "-l", self.path("share", "man", page)], env=dict(os.environ, MANWIDTH="100",
                                                                               LC_ALL="C"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.rstrip().splitlines()[-1].startswith("update %s " % release),
                                r.stdout[-200:])

    def test_bash_completion_of_update(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        cases = [
            (["update", "-tf"], "_update", ["-tftp"]),
            (["update", "-local", "/tmp", "pro"], "_update", ["program"]),
            (["update", "-tftp", "10.0.0.1", "all", "-ch"], "_update", ["-check"]),
            (["update", "--v"], "_update", ["--version"]),
            (["update", "fla"], "_update", ["flash_eraseall", "flashcp"]),
            (["update", "-fix", ""], "_update", ["0", "1"]),
            (["update", "-tftp", ""], "_update", []),
            (["update", "flashcp", "-"], "_update", ["-g", "-l", "-o", "-v"]),
            (["update-progress", "--"], "_update_progress", ["--help", "--once"]),
        ]
        for name in ("update", "update-progress"):
            script = self.path("share", "bash-completion", "completions", name)
            for words, function, want in cases:
                with self.subTest(script=name, words=words):
                    body = ('source "$1"; f=$2; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$f"; '
                            'printf "%s\\n" "${COMPREPLY[@]}"')
                    r = run(["bash", "-c", body, "complete", script, function] + words)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(sorted(r.stdout.split()), want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
