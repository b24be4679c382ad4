"""The harness's time limits, its skip of scenarios a build cannot run and
the report of each scenario's share of its limit, without a guest.

  python3 -m unittest emulator/harness/test_harness.py
"""
import contextlib
import io
import json
import os
import shutil
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import emu  # noqa: E402
import scenario as scn  # noqa: E402

REF = emu.CALIBRATION_REFERENCE_MS


class Limits(unittest.TestCase):
    def test_a_slow_guest_stretches_the_limit_and_a_fast_one_keeps_it(self):
        cases = [
            # (written limit, guest speed in ms, limit the scenario gets)
            (120, REF, 120),
            (120, REF // 2, 120),
            (120, 2 * REF, 240),
            (140, REF * 26 // 10, 364),
            (140, REF + 1, 141),  # rounded up
        ]
        for written, speed, want in cases:
            self.assertEqual(emu.scaled_limit(written, speed), want, (written, speed))


class Skip(unittest.TestCase):
    def scenario(self, **names):
        return scn.Scenario("s", types.SimpleNamespace(**names))

    def test_only_a_scenario_that_needs_the_time_scale_is_skipped_and_only_without_hooks(self):
        scaled = self.scenario(NEEDS_TIME_SCALE=True)
        plain = self.scenario()
        self.assertIn("needs the test-only time scale", emu.skip_reason(scaled, {"test_hooks": "0"}))
        self.assertIsNone(emu.skip_reason(scaled, {"test_hooks": "1"}))
        self.assertIsNone(emu.skip_reason(plain, {"test_hooks": "0"}))


class Guests(unittest.TestCase):
    def names(self, conf, named=False):
        scenarios = [scn.Scenario("plain", types.SimpleNamespace()),
                     scn.Scenario("both", types.SimpleNamespace(GUESTS=("x86", "arm"))),
                     scn.Scenario("full", types.SimpleNamespace(GUESTS=("x86", "arm-full"))),
                     scn.Scenario("signed", types.SimpleNamespace(GUESTS=("x86-signed",)))]
        mine, other = emu.for_guest(scenarios, conf, named)
        return [s.name for s in mine], [s.name for s in other]

    def test_each_guest_runs_the_scenarios_that_name_it_and_the_full_set_only_when_asked(self):
        cases = [
            # (build's settings, named on the command line, runs, does not run)
            ({}, False, ["plain", "both", "full"], ["signed"]),
            ({"guest": "x86", "guest_sets": "x86"}, False, ["plain", "both", "full"], ["signed"]),
            ({"guest": "x86", "guest_sets": "x86"}, True, ["plain", "both", "full"], ["signed"]),
            ({"guest": "arm", "guest_sets": "arm"}, False, ["both"], ["plain", "full", "signed"]),
            ({"guest": "arm", "guest_sets": "arm;arm-full"}, False, ["both", "full"], ["plain", "signed"]),
            ({"guest": "arm", "guest_sets": "arm"}, True, ["both", "full"], ["plain", "signed"]),
            # A build with keys: the signed set alone, named or not.
            ({"guest": "x86", "guest_sets": "x86-signed"}, False, ["signed"], ["plain", "both", "full"]),
            ({"guest": "x86", "guest_sets": "x86-signed"}, True, ["signed"], ["plain", "both", "full"]),
        ]
        for conf, named, runs, others in cases:
            self.assertEqual(self.names(conf, named), (runs, others), (conf, named))

    def test_guests_split_a_group_at_four_each_and_further_only_while_a_job_would_stay_idle(self):
        cases = [
            # (scenarios per command line, jobs, scenarios per guest, the longest first)
            ({"": 2}, 1, [2]),
            ({"": 2}, 2, [1, 1]),
            ({"": 3}, 2, [2, 1]),
            ({"": 5}, 3, [2, 2, 1]),
            ({"": 8}, 2, [4, 4]),
            ({"": 9}, 3, [4, 3, 2]),
            ({"": 12}, 3, [4, 4, 4]),
            ({"": 9, "nandsim": 1}, 3, [5, 4, 1]),
            ({"": 9, "nandsim": 1}, 2, [5, 4, 1]),
            ({"": 1, "nandsim": 1}, 3, [1, 1]),
            ({}, 2, []),
        ]
        for groups, jobs, sizes in cases:
            named = {line: ["%s%d" % (line, i) for i in range(n)] for line, n in groups.items()}
            plan = emu.plan_guests(named, jobs)
            self.assertEqual([len(g) for _, g in plan], sizes, (groups, jobs))
            for line, names in named.items():
                self.assertEqual(sorted(n for cmd, g in plan if cmd == line for n in g), sorted(names), (groups, jobs))

    def test_the_arm_guest_boots_the_virt_board_with_virtio_mmio_shares_and_the_x86_one_as_before(self):
        conf = {"qemu": "q", "kernel": "k", "initramfs": "i"}
        x86 = emu.qemu_command(conf, "/o", "w")
        self.assertIn("console=ttyS0 w", x86)
        self.assertIn("local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap", x86)
        self.assertIn("local,path=/o,mount_tag=emuout,security_model=none,multidevs=remap", x86)
        arm = emu.qemu_command(dict(conf, guest="arm"), "/o", "w")
        self.assertEqual(arm[:5], ["q", "-M", "virt", "-cpu", "cortex-a15"])
        self.assertIn("console=ttyAMA0 w", arm)
        self.assertNotIn("-virtfs", arm)
        self.assertIn("virtio-9p-device,fsdev=fs0,mount_tag=hostroot", arm)
        self.assertIn("local,id=fs0,path=/,security_model=none,multidevs=remap,readonly=on", arm)
        self.assertIn("virtio-9p-device,fsdev=fs1,mount_tag=emuout", arm)


class Check(unittest.TestCase):
    def check(self, outcome):
        out = tempfile.mkdtemp(prefix="emu-check-")
        self.addCleanup(shutil.rmtree, out)
        os.makedirs(os.path.join(out, "cases", "s"))
        with open(os.path.join(out, "cases", "s", "result.json"), "w") as f:
            json.dump(outcome, f)
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            status = emu.cmd_check(types.SimpleNamespace(out=out, name="s"), {})
        return status, text.getvalue()

    def test_a_skipped_scenario_reports_why_with_ctests_skip_status(self):
        status, text = self.check({"doc": "d", "skipped": "skipped: needs the test-only time scale",
                                   "passed": False, "failures": []})
        self.assertEqual(status, emu.SKIPPED)
        self.assertIn("skipped: needs the test-only time scale", text)

    def test_a_scenario_reports_its_share_of_its_limit(self):
        status, text = self.check({"doc": "d", "passed": True, "failures": [], "checks": 3,
                                   "seconds": 56.0, "limit": 280, "written_limit": 140})
        self.assertEqual(status, 0)
        self.assertIn("time: 56.0 s of its 280 s limit, written 140 s (share 0.20)", text)


class Timing(unittest.TestCase):
    def test_one_line_per_scenario_then_the_largest_share(self):
        outcomes = {
            "a": {"seconds": 10.0, "limit": 100, "written_limit": 100},
            "b": {"seconds": 30.0, "limit": 60, "written_limit": 60},
            "c": {"seconds": None, "limit": None, "written_limit": 120},
        }
        self.assertEqual(emu.timing_lines(outcomes), [
            "a: 10.0 s of its 100 s limit (share 0.10)",
            "b: 30.0 s of its 60 s limit (share 0.50)",
            "c: time not recorded",
            "largest share of a time limit: 0.50 (b, 30.0 s of its 60 s limit)",
        ])

    def test_each_scenario_shows_its_closest_bound_and_the_run_the_largest(self):
        outcomes = {
            "a": {"seconds": 10.0, "limit": 100, "written_limit": 100,
                  "bounds": [["first SIGTERM", 7.0, 14.0], ["SIGTERM 2", 2.1, 2.6]]},
            "b": {"seconds": 30.0, "limit": 60, "written_limit": 60, "bounds": [["pause", 1.2, 1.5]]},
            "selftest_late": {"seconds": 5.0, "limit": 60, "written_limit": 60, "selftest": True,
                              "bounds": [["first SIGTERM", 20.0, 9.0]]},
        }
        self.assertEqual(emu.timing_lines(outcomes), [
            "a: 10.0 s of its 100 s limit (share 0.10); bound share 0.81 (SIGTERM 2, 2.10 s of its 2.60 s bound)",
            "b: 30.0 s of its 60 s limit (share 0.50); bound share 0.80 (pause, 1.20 s of its 1.50 s bound)",
            "selftest_late: 5.0 s of its 60 s limit (share 0.08); bound share 2.22 (first SIGTERM, 20.00 s of its 9.00 s bound)",
            "largest share of a time limit: 0.50 (b, 30.0 s of its 60 s limit)",
            "largest share of a bound: 0.81 (a: SIGTERM 2, 2.10 s of its 2.60 s bound)",
        ])

    def test_the_guest_names_each_scenario_with_its_limit(self):
        self.assertEqual(emu.scenario_marker("emu: scenario install_all_local limit 312"), ("install_all_local", 312))
        self.assertEqual(emu.scenario_marker("emu: scenario old_style"), ("old_style", 300))


def reboot(start, gaps, reset_after=0.1):
    """init's records of a reboot: SIGTERMs at these gaps after start (seconds), then the reset."""
    signals, t = [], start
    for gap in gaps:
        t += int(gap * 1e9)
        signals.append((scn.SIGTERM, t, 99))
    return signals, [(t + int(reset_after * 1e9), b"r")]


class Bounds(unittest.TestCase):
    """Upper bounds stretch with the guest's speed above the tool's own waits; lower bounds stay."""

    def problems(self, gaps, stretch, **kw):
        signals, resets = reboot(0, gaps, kw.pop("reset_after", 0.1))
        bounds = []
        return scn.reboot_problems(signals, resets, 0, stretch=stretch, bounds=bounds, **kw), bounds

    def test_a_loaded_guest_may_take_longer_but_never_shorter(self):
        cases = [
            # (gaps between the start and each SIGTERM, stretch, the problem's start or None)
            ((7.0, 2.3, 1.2), 1.0, None),
            ((8.9, 2.5, 1.5), 1.0, "first SIGTERM after 8.90 s"),
            ((8.9, 2.5, 1.5), 2.0, None),
            ((6.0, 2.9, 1.0), 1.0, "SIGTERM 2 came 2.90 s"),
            ((6.0, 2.9, 1.0), 2.0, None),
            ((5.3, 2.0, 1.0), 3.0, "first SIGTERM after 5.30 s"),
            ((6.0, 1.3, 1.0), 3.0, "SIGTERM 2 came 1.30 s"),
            ((20.0, 2.0, 1.0), 4.0, "first SIGTERM after 20.00 s"),
        ]
        for gaps, stretch, want in cases:
            problems, bounds = self.problems(gaps, stretch)
            if want is None:
                self.assertEqual(problems, [], (gaps, stretch))
            else:
                self.assertEqual(len(problems), 1, (gaps, stretch, problems))
                self.assertTrue(problems[0].startswith(want), (gaps, stretch, problems))
            self.assertEqual([b[0] for b in bounds],
                             ["first SIGTERM", "SIGTERM 2", "SIGTERM 3", "reset after the last SIGTERM"])
        _, bounds = self.problems((7.0, 2.3, 1.2), 2.0)
        self.assertAlmostEqual(bounds[0][2], 6 + 2.6 * 2)
        self.assertAlmostEqual(bounds[1][2], 2 + 0.6 * 2)

    def test_a_late_reset_is_caught_within_its_stretched_tolerance(self):
        self.assertEqual(self.problems((6.5, 2.0, 1.0), 1.0, reset_after=0.9)[0],
                         ["reset written 0.90 s after the last SIGTERM"])
        self.assertEqual(self.problems((6.5, 2.0, 1.0), 2.0, reset_after=0.9)[0], [])

    def result(self, speed_ms):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        os.makedirs(os.path.join(d, "result"))
        if speed_ms is not None:
            with open(os.path.join(d, "result", "speed_ms"), "w") as f:
                f.write("%d\n" % speed_ms)
        return scn.Result(d)

    def test_a_pause_stretches_above_its_sleep_only(self):
        cases = [
            # (guest speed in ms, measured pause, passes)
            (None, 1.4, True), (REF // 2, 1.4, True), (REF, 1.6, False), (2 * REF, 1.9, True),
            (2 * REF, 2.05, False), (3 * REF, 0.99, False), (REF, 2.0, False),
        ]
        for speed, pause, passes in cases:
            r = self.result(speed)
            self.assertEqual(r.expect_between("pause", pause, 1.0, 1.5, wait=1.0), passes, (speed, pause))
            self.assertEqual(r.failures == [], passes)
            self.assertEqual(len(r.bounds), 1)
            self.assertAlmostEqual(r.bounds[0][2], 1.0 + 0.5 * max(1.0, (speed or REF) / REF))


if __name__ == "__main__":
    unittest.main()
