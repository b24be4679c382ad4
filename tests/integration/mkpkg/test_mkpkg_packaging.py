"""What a release engineer installs: cmake --install of this build into a
prefix gives update (with update-progress, a hard link), mkpkg, both manual
pages (man -l renders them) and mkpkg's bash completion; and the mkpkg-only
configure switch builds mkpkg without the tool's other dependencies."""
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("UPDATE_BUILD_DIR", "build/host")
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kw)


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        cls.install = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_executables_and_manual_pages(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        p = lambda *parts: os.path.join(self.prefix, *parts)
        for path in (p("bin", "mkpkg"), p("sbin", "update")):
            self.assertTrue(os.access(path, os.X_OK), path)
        # The view is the tool itself under another name, never a symbolic link.
        self.assertFalse(os.path.islink(p("sbin", "update-progress")))
        self.assertEqual(os.stat(p("sbin", "update-progress")).st_ino, os.stat(p("sbin", "update")).st_ino)
        r = run([p("bin", "mkpkg"), "--version"])
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("mkpkg "))
        for page, title, texts in (("man1/mkpkg.1", "MKPKG(1)", ["mkpkg check", "attach-sig", "EXIT STATUS"]),
                                   ("man8/update.8", "UPDATE(8)", ["-check", "-debug", "-v", "252", "253", "254",
                                                                   "flash_eraseall", "update-progress",
                                                                   "/tmp/update_rate.log", "REBOOT"])):
            with self.subTest(page=page):
                r = run(["man", "-l", p("share", "man", page)], env=dict(os.environ, MANWIDTH="100", LC_ALL="C"))
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith(title), r.stdout[:80])
                for text in texts:
                    self.assertIn(text, r.stdout)

    def test_bash_completion(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        script = os.path.join(self.prefix, "share", "bash-completion", "completions", "mkpkg")
        self.assertTrue(os.path.exists(script))
        for words, want in ((["mkpkg", "ch"], ["check"]), (["mkpkg", "a"], ["attach-sig"]),
                            (["mkpkg", "create", "--allow-f"], ["--allow-foreign-tool"]),
                            (["mkpkg", "check", "--device-"], ["--device-inner", "--device-new", "--device-pub"]),
                            (["mkpkg", "sign", "--pass"], ["--passphrase-env", "--passphrase-file"])):
            with self.subTest(words=words):
                body = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _mkpkg; '
                        'printf "%s\\n" "${COMPREPLY[@]}"')
                r = run(["bash", "-c", body, "complete", script] + words)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sorted(r.stdout.split()), want)


class MkpkgOnly(unittest.TestCase):
    def test_mkpkg_alone(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "build")
            r = run(["cmake", "-S", SOURCE, "-B", build, "-DUPDATE_MKPKG_ONLY=ON"])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(os.path.join(build, "CMakeCache.txt")) as f:
                cache = f.read()
            for name in ("UPDATE_CURL", "UPDATE_MXML", "GTest_DIR", "GTEST_", "UPDATE_EMU", "benchmark_DIR"):
                self.assertNotIn(name, cache)
            r = run(["cmake", "--build", build, "-j2"])
            self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr)
            self.assertTrue(os.access(os.path.join(build, "tools", "mkpkg", "mkpkg"), os.X_OK))
            self.assertFalse(os.path.exists(os.path.join(build, "update")))
            self.assertFalse(os.path.exists(os.path.join(build, "emulator")))
            libs = run(["ldd", os.path.join(build, "tools", "mkpkg", "mkpkg")]).stdout
            self.assertNotIn("libcurl", libs)
            self.assertNotIn("libmxml", libs)
            r = run([os.path.join(build, "tools", "mkpkg", "mkpkg"), "boards"])
            self.assertEqual(r.returncode, 0)
            r = run(["cmake", "--install", build, "--prefix", os.path.join(tmp, "prefix")])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(os.path.join(tmp, "prefix", "bin", "mkpkg")))
            self.assertFalse(os.path.exists(os.path.join(tmp, "prefix", "sbin", "update")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
