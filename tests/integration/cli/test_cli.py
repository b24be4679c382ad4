"""The command line of the real executable: applets, informational commands
and the runs that end before any update work."""
import os
import unittest

from isolation import require_root, run_isolated, run_plain

UPDATE = os.environ["UPDATE_BIN"]

USAGE_HEAD = "Update v2.01\nupdate software of device.\n\n"
USAGE_TAIL = "        -help     print help\n"


class InformationalCommands(unittest.TestCase):
    def test_no_argument_prints_usage_and_fails(self):
        r = run_plain([UPDATE])
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.startswith(USAGE_HEAD), r.stdout)
        self.assertTrue(r.stdout.endswith(USAGE_TAIL))

    def test_help_loop_and_fix_exit_zero(self):
        for args, usage in ((["-h"], True), (["-help"], True), (["-loop"], True), (["-fix", "1"], False),
                            (["-fix", "0"], False)):
            with self.subTest(args=args):
                r = run_plain([UPDATE] + args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout.startswith(USAGE_HEAD), usage, r.stdout)
                if not usage:
                    self.assertEqual(r.stdout, "")

    def test_version_reports_exit_zero_without_starting_an_update(self):
        for args in (["-v"], ["-version"], ["-i"], ["update", "-v"], ["update", "update", "-i"]):
            with self.subTest(args=args):
                r = run_plain([UPDATE] + args)
                self.assertEqual(r.returncode, 0)
                self.assertNotIn("Start update process", r.stdout)
                self.assertNotIn("Update v2.01", r.stdout)

    def test_nested_update_applet_prints_usage(self):
        r = run_plain([UPDATE, "update"])
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.startswith(USAGE_HEAD))


class RunsInIsolation(unittest.TestCase):
    def setUp(self):
        require_root(self)

    def test_unknown_first_word_is_an_update_line(self):
        # Not an applet: parsed, unknown, handed to the relocation path, which
        # has no server address and prints the usage text.
        r = run_isolated([UPDATE, "xyz"], setup="cp %s /tmp/update-copy" % UPDATE)
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.startswith(USAGE_HEAD), r.stdout)
        self.assertNotIn("Start update process", r.stdout)

    def test_wrong_argument_count_goes_to_relocation(self):
        r = run_isolated([UPDATE, "-tftp", "192.168.1.10"])
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stdout.startswith(USAGE_HEAD), r.stdout)

    def test_malformed_address_is_refused_before_anything_runs(self):
        for addr, msg in (("10.0.0", "ip address  error(i)\n"), ("10..0.1", "ip address  error(j)\n")):
            with self.subTest(addr=addr):
                r = run_isolated([UPDATE, "-tftp", addr, "xyz"])
                self.assertEqual(r.returncode, 255)
                self.assertEqual(r.stdout, msg + "invalid remote address: %s\n" % addr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
