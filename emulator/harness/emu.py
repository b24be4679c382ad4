#!/usr/bin/env python3
"""Host side of the recorder emulator.

  emu.py --conf BUILD/emulator/emu.conf run --out DIR [--show] [--load] [NAME... | --scenario-file PATH]
      boots as few guests as the scenarios allow (one per recorder kernel
      command line), runs the scenarios in them and checks each one; the
      outcome of each is left in DIR/cases/NAME/result.json. --load (or
      EMU_LOAD=1) runs one busy process per usable core beside the guests.
  emu.py --conf ... check --out DIR NAME
      reports one scenario's outcome; exit status 0 when it passed, 77 when
      it was skipped (it needs the test-only time scale and the build has
      the test hooks off).

Time limits catch hangs. Each guest times a fixed loop when it comes up and a
shorter one before and after each scenario; a guest slower than the machine
the limits were written on stretches the scenario's limit (by its speed at
boot or just before, whichever is slower) and the upper bounds its checks
place on durations (by the slowest of the three) by the same ratio; lower
bounds that prove a wait happened stay exact. The run ends with each
scenario's time and its share of its limit, and its closest bound (also in
DIR/timing.txt).

A scenario is a Python file in emulator/scenarios (see scenario.py for what
it may define).
"""
import argparse
import concurrent.futures
import importlib.machinery
import json
import os
import shlex
import shutil
import subprocess
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import scenario as scn  # noqa: E402

BOOT_WORDS = "quiet loglevel=3 panic=-1 rdinit=/init"
GUEST_HOST_ROOT = "/emu/host"
# A group of scenarios with the same command line is split over parallel
# guests only when each guest gets at least this many (and further while a
# job would stay idle: plan_guests).
SCENARIOS_PER_GUEST = 4
# The guest's speed check: shell loop iterations (and the milliseconds they
# take on the reference machine, scenario.CALIBRATION_REFERENCE_MS).
CALIBRATION_LOOPS = 30000
CALIBRATION_REFERENCE_MS = scn.CALIBRATION_REFERENCE_MS
# Seconds a guest may take to come up and time its loop, and per scenario for
# the runner's own work around the script (fresh state, collecting results).
BOOT_LIMIT = 240
SCENARIO_OVERHEAD = 20
# Exit status of "check" for a skipped scenario (CTest's SKIP_RETURN_CODE).
SKIPPED = 77


def read_conf(path):
    conf = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key:
                conf[key] = value
    return conf


def load_scenario(path):
    name = os.path.splitext(os.path.basename(path))[0]
    loader = importlib.machinery.SourceFileLoader("scenario_" + name, path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return scn.Scenario(name, module)


def all_scenarios(directory):
    return sorted(os.path.join(directory, f) for f in os.listdir(directory) if f.endswith(".py"))


def scaled_limit(limit, speed_ms):
    """A written time limit stretched by the guest's speed (as runner.sh does); never shortened."""
    if speed_ms > CALIBRATION_REFERENCE_MS:
        return -(-limit * speed_ms // CALIBRATION_REFERENCE_MS)
    return limit


def skip_reason(scenario, conf):
    """Why this build cannot run the scenario, or None."""
    if scenario.needs_time_scale and conf.get("test_hooks", "1") != "1":
        return ("skipped: needs the test-only time scale (UPDATE_TEST_TIME_SCALE), which this build "
                "ignores; configure with -DUPDATE_TEST_HOOKS=ON to run it")
    if getattr(scenario, "needs_test_hooks", False) and conf.get("test_hooks", "1") != "1":
        return ("skipped: needs the test-only stand-in flash applets (UPDATE_TEST_TOOL_COPY), which this build "
                "ignores; configure with -DUPDATE_TEST_HOOKS=ON to run it")
    return None


def for_guest(scenarios, conf, named):
    """The scenarios this build's guest runs, and the others. A run of the whole set takes those of
    the guest's sets ("arm", and "arm-full" in the full set; "x86-signed" alone in a build that
    requires signed packages); a scenario named on the command line runs whether its set is the
    default or the full one."""
    sets = set(conf.get("guest_sets", conf.get("guest", "x86")).replace(";", " ").split())
    if named:
        sets |= {s + "-full" for s in sets}
    mine = [s for s in scenarios if sets & set(s.guests)]
    return mine, [s for s in scenarios if s not in mine]


def guest_path(path):
    """A host path as the guest reaches it (its own /tmp, /var and /run hide the host's)."""
    return GUEST_HOST_ROOT + os.path.abspath(path)


def write_boot_conf(conf, out, boot_id, show):
    values = {
        "EMU_INIT": guest_path(os.path.join(conf["build"], "emu-init")),
        "EMU_SRC": guest_path(conf["src"]),
        "EMU_BUILD": guest_path(conf["build"]),
        "EMU_UPDATE": guest_path(conf["update"]),
        "EMU_KMOD": guest_path(conf["kmod"]),
        "EMU_KMOD_NOR": guest_path(conf.get("kmod_nor", "")),
        "EMU_GUEST": conf.get("guest", "x86"),
        "EMU_BOOT": boot_id,
        "EMU_SHOW": "1" if show else "0",
        "EMU_CALIBRATION_LOOPS": str(CALIBRATION_LOOPS),
        "EMU_CALIBRATION_REFERENCE_MS": str(CALIBRATION_REFERENCE_MS),
    }
    with open(os.path.join(out, boot_id + ".conf"), "w") as f:
        for key, value in values.items():
            f.write("%s=%s\n" % (key, shlex.quote(value)))


def qemu_command(conf, out, words):
    """The guest's machine: the x86 guest on a PC with virtio-pci shares, the ARM guest on QEMU's
    "virt" board (Cortex-A15) with virtio-mmio shares, its device tree supplied by QEMU."""
    shares = [("hostroot", "/", True), ("emuout", out, False)]
    common = ["-accel", "tcg", "-m", "1024", "-smp", os.environ.get("EMU_SMP", "1"), "-display", "none",
              "-monitor", "none", "-serial", "stdio", "-nic", "none", "-no-reboot",
              "-kernel", conf["kernel"], "-initrd", conf["initramfs"]]
    if conf.get("guest", "x86") == "arm":
        cmd = [conf["qemu"], "-M", "virt", "-cpu", "cortex-a15"] + common
        cmd += ["-append", ("console=ttyAMA0 %s" % words).replace("  ", " ")]
        for n, (tag, path, readonly) in enumerate(shares):
            cmd += ["-fsdev", "local,id=fs%d,path=%s,security_model=none,multidevs=remap%s" % (
                        n, path, ",readonly=on" if readonly else ""),
                    "-device", "virtio-9p-device,fsdev=fs%d,mount_tag=%s" % (n, tag)]
        return cmd
    cmd = [conf["qemu"]] + common + ["-append", ("console=ttyS0 %s" % words).replace("  ", " ")]
    for tag, path, readonly in shares:
        cmd += ["-virtfs", "local,path=%s,mount_tag=%s,security_model=none%s,multidevs=remap" % (
            path, tag, ",readonly=on" if readonly else "")]
    return cmd


def scenario_marker(line):
    """The guest's "emu: scenario NAME limit SECONDS": the name and its time limit."""
    words = line[len("emu: scenario "):].split()
    if len(words) == 3 and words[1] == "limit" and words[2].isdigit():
        return words[0], int(words[2])
    return " ".join(words), 300


def boot(conf, out, boot_id, cmdline, scenarios, show):
    """Boots one guest that runs the given scenarios; returns the boot time in seconds or None."""
    with open(os.path.join(out, boot_id + ".job"), "w") as f:
        for s in scenarios:
            f.write(s.name + "\n")
    write_boot_conf(conf, out, boot_id, show)
    cmd = qemu_command(conf, out, "%s %s emu.boot=%s" % (BOOT_WORDS, cmdline, boot_id))
    serial_path = os.path.join(out, boot_id + ".serial")
    start = time.monotonic()
    ready = None
    current = None
    speed = CALIBRATION_REFERENCE_MS
    timeouts = {s.name: s.timeout for s in scenarios}
    with open(serial_path, "wb") as serial:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            deadline = start + BOOT_LIMIT
            for raw in iter(proc.stdout.readline, b""):
                now = time.monotonic()
                serial.write(raw)
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                # The guest's markers may follow output that had no line end.
                for marker in ("emu: READY", "emu: scenario ", "emu: FINISHED"):
                    at = line.find(marker)
                    if at > 0:
                        if show:
                            print(line[:at], flush=True)
                        line = line[at:]
                        break
                if line.startswith("emu: READY") and ready is None:
                    ready = now - start
                    words = line.split()
                    speed = int(words[4]) if len(words) > 4 and words[3] == "speed" else CALIBRATION_REFERENCE_MS
                    deadline = now + scaled_limit(SCENARIO_OVERHEAD, speed)
                    print("emulator: %s booted in %.1f s (%s), speed %d ms (reference %d ms): time limits x%.2f" % (
                        boot_id, ready, cmdline or "no root words", speed, CALIBRATION_REFERENCE_MS,
                        scaled_limit(1000, speed) / 1000), flush=True)
                elif line.startswith("emu: scenario "):
                    if current:
                        print("emulator:   %s: %s ran %.1f s" % (boot_id, current[0], now - current[1]), flush=True)
                    name, limit = scenario_marker(line)
                    current = (name, now)
                    # The guest times each scenario against its own limit (stretched by its speed
                    # at that moment); this deadline only catches a guest that stopped.
                    written = timeouts.get(name, limit)
                    stretch = max(scaled_limit(1000, speed) / 1000, limit / max(1, written))
                    deadline = now + limit + SCENARIO_OVERHEAD * stretch
                    if show:
                        print("\n=== scenario %s ===" % current[0], flush=True)
                elif line.startswith("emu: FINISHED") and current:
                    print("emulator:   %s: %s ran %.1f s" % (boot_id, current[0], now - current[1]), flush=True)
                    current = None
                elif show:
                    print(line, flush=True)
                if now > deadline:
                    print("emulator: %s exceeded its %d s, stopping it" % (boot_id, deadline - start), flush=True)
                    proc.kill()
                    break
            proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    if ready is None:
        print("emulator: %s never became ready; serial log: %s" % (boot_id, serial_path), flush=True)
    return ready


class BusyLoad:
    """The load mode: one busy process per core this run may use, beside the guests, for as long
    as they run; proves that the limits and bounds hold on a machine that is fully loaded."""

    def __init__(self, enabled):
        self.enabled = enabled
        self.procs = []

    def __enter__(self):
        if self.enabled:
            cores = len(os.sched_getaffinity(0))
            self.procs = [subprocess.Popen(["sh", "-c", "while :; do :; done"], stdin=subprocess.DEVNULL,
                                           start_new_session=True) for _ in range(cores)]
            print("emulator: load mode, %d busy process(es) beside the guests" % cores, flush=True)
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            proc.kill()
        for proc in self.procs:
            proc.wait()
        return False


def plan_guests(groups, jobs):
    """The guests of a run, each a command line and its scenarios, the longest first. A group of
    scenarios with one command line is split over guests of that line only when each gets
    SCENARIOS_PER_GUEST; a run with fewer guests than jobs splits its longest guest further, as
    long as one holds two scenarios or more, so that no job's core stays idle."""
    plan = []
    for cmdline, group in sorted(groups.items()):
        chunks = max(1, min(jobs, len(group) // SCENARIOS_PER_GUEST))
        plan += [(cmdline, group[i::chunks]) for i in range(chunks)]
    plan.sort(key=lambda item: -len(item[1]))
    while plan and len(plan) < jobs and len(plan[0][1]) > 1:
        cmdline, group = plan.pop(0)
        plan += [(cmdline, group[0::2]), (cmdline, group[1::2])]
        plan.sort(key=lambda item: -len(item[1]))
    return plan


def cmd_run(args, conf):
    out = os.path.abspath(args.out)
    os.makedirs(os.path.join(out, "cases"), exist_ok=True)
    if args.scenario_file:
        paths = args.scenario_file
    else:
        directory = os.path.join(conf["src"], "scenarios")
        paths = all_scenarios(directory)
        if args.names:
            wanted = set(args.names)
            paths = [p for p in paths if os.path.splitext(os.path.basename(p))[0] in wanted]
            missing = wanted - {os.path.splitext(os.path.basename(p))[0] for p in paths}
            if missing:
                print("emulator: no such scenario: %s" % " ".join(sorted(missing)))
                return 2
    for directory in sorted({os.path.dirname(os.path.abspath(p)) for p in paths}):
        sys.path.insert(0, directory)  # scenarios may build on each other
    scenarios = [load_scenario(p) for p in paths]
    guest = conf.get("guest", "x86")
    named = bool(args.names or args.scenario_file)
    scenarios, other = for_guest(scenarios, conf, named)
    if other and named:
        print("emulator: not for the %s guest: %s" % (guest, " ".join(s.name for s in other)))
        return 2
    groups = {}
    skipped = []
    for s in scenarios:
        case = os.path.join(out, "cases", s.name)
        shutil.rmtree(case, ignore_errors=True)
        os.makedirs(case)
        reason = skip_reason(s, conf)
        if reason:
            skipped.append(s)
            with open(os.path.join(case, "result.json"), "w") as f:
                json.dump({"doc": s.doc, "skipped": reason, "passed": False, "failures": []}, f, indent=1)
            print("SKIP %s: %s" % (s.name, reason))
            continue
        s.prepare_case(case)
        # What the checks need to know of the build: its guest, and whether
        # the tool honours the test-only time scale.
        with open(os.path.join(case, "build.json"), "w") as f:
            json.dump({"guest": guest, "time_scale": conf.get("test_hooks", "1") == "1"}, f)
        groups.setdefault(s.cmdline, []).append(s)
    scenarios = [s for s in scenarios if s not in skipped]

    total_start = time.monotonic()
    # Guests run side by side, one CPU each; a large group of scenarios is
    # split over several guests of the same command line.
    jobs = max(1, args.jobs)
    plan = plan_guests(groups, jobs)
    with BusyLoad(args.load):
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            boots = list(pool.map(lambda item: boot(conf, out, "boot%d" % item[0], item[1][0], item[1][1],
                                                    args.show), enumerate(plan)))

    passed = failed = 0
    outcomes = {}
    for s in scenarios:
        case = os.path.join(out, "cases", s.name)
        outcome = outcomes[s.name] = s.evaluate(case)
        with open(os.path.join(case, "result.json"), "w") as f:
            json.dump(outcome, f, indent=1)
        if outcome["passed"]:
            passed += 1
            print("PASS %s" % s.name)
        else:
            failed += 1
            print("FAIL %s" % s.name)
            for msg in outcome["failures"]:
                print("     %s" % msg)
        if args.show and s.report:
            s.report_to(case, sys.stdout)
    elapsed = time.monotonic() - total_start
    ready = [b for b in boots if b is not None]
    timing = timing_lines(outcomes)
    with open(os.path.join(out, "timing.txt"), "w") as f:
        f.write("".join(line + "\n" for line in timing))
    print("\n".join("emulator: " + line for line in timing))
    print("emulator: %d boot(s), first ready after %s, %d scenario(s) in %.1f s: %d passed, %d failed%s" % (
        len(boots), "%.1f s" % ready[0] if ready else "never", len(scenarios), elapsed, passed, failed,
        ", %d skipped" % len(skipped) if skipped else ""))
    # The run itself fails only when a guest did not come up; each
    # scenario's own test reports its checks.
    return 0 if len(ready) == len(boots) else 1


def share(outcome):
    """The scenario's share of its time limit, or None when its time was not recorded."""
    if outcome.get("seconds") is None or not outcome.get("limit"):
        return None
    return outcome["seconds"] / outcome["limit"]


def time_text(outcome):
    """"12.3 s of its 140 s limit", with the written limit when the guest stretched it."""
    written = "" if outcome["limit"] == outcome["written_limit"] else ", written %d s" % outcome["written_limit"]
    return "%.1f s of its %d s limit%s" % (outcome["seconds"], outcome["limit"], written)


def share_text(outcome):
    if share(outcome) is None:
        return "time not recorded"
    return "%s (share %.2f)" % (time_text(outcome), share(outcome))


def largest_bound(outcome):
    """The upper bound on a duration inside the scenario's checks that its duration came closest
    to: (share, what, seconds, bound), or None."""
    shares = [(seconds / bound, what, seconds, bound) for what, seconds, bound in outcome.get("bounds") or []
              if bound > 0]
    return max(shares) if shares else None


def bound_text(b):
    return "%s, %.2f s of its %.2f s bound" % (b[1], b[2], b[3])


def timing_lines(outcomes):
    """One line per scenario with its time against its limit (and its closest bound inside the
    checks), then the largest share of a limit and of a bound."""
    lines = []
    for name, o in sorted(outcomes.items()):
        b = largest_bound(o)
        lines.append("%s: %s%s" % (name, share_text(o), "; bound share %.2f (%s)" % (b[0], bound_text(b)) if b else ""))
    timed = [(share(o), name) for name, o in outcomes.items() if share(o) is not None]
    if timed:
        largest, name = max(timed)
        lines.append("largest share of a time limit: %.2f (%s, %s)" % (largest, name, time_text(outcomes[name])))
    # A self-test's bounds are meant to be broken: they show its fault, not a margin.
    bounded = [(largest_bound(o), name) for name, o in outcomes.items() if largest_bound(o) and not o.get("selftest")]
    if bounded:
        b, name = max(bounded)
        lines.append("largest share of a bound: %.2f (%s: %s)" % (b[0], name, bound_text(b)))
    return lines


def cmd_check(args, conf):
    path = os.path.join(os.path.abspath(args.out), "cases", args.name, "result.json")
    try:
        with open(path) as f:
            outcome = json.load(f)
    except OSError:
        print("scenario %s has no result (did emulator.run run?): %s" % (args.name, path))
        return 1
    print("%s: %s" % (args.name, outcome.get("doc", "")))
    if outcome.get("skipped"):
        print(outcome["skipped"])
        return SKIPPED
    print("time: %s" % share_text(outcome))
    for what, seconds, bound in outcome.get("bounds") or []:
        print("  bound: %s, %.2f s of its %.2f s bound (share %.2f)" % (what, seconds, bound, seconds / bound if bound else 0))
    for note in outcome.get("notes", []):
        print("  note: %s" % note)
    if outcome["passed"]:
        print("passed (%d checks)" % outcome.get("checks", 0))
        return 0
    print("FAILED:")
    for msg in outcome["failures"]:
        print("  %s" % msg)
    print("case directory: %s" % os.path.dirname(path))
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--conf", required=True, help="emu.conf written by the build")
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run")
    run.add_argument("--out", required=True)
    run.add_argument("--show", action="store_true", help="show the guest console and the tool's output live")
    run.add_argument("--scenario-file", action="append", help="run this scenario file instead")
    run.add_argument("--jobs", type=int, default=int(os.environ.get("EMU_JOBS", "2")),
                     help="guests run at the same time (default 2, or $EMU_JOBS)")
    run.add_argument("--load", action="store_true", default=os.environ.get("EMU_LOAD", "0") == "1",
                     help="load mode: one busy process per usable core beside the guests (or $EMU_LOAD=1)")
    run.add_argument("names", nargs="*")
    check = sub.add_parser("check")
    check.add_argument("--out", required=True)
    check.add_argument("name")
    args = parser.parse_args()
    conf = read_conf(args.conf)
    return cmd_run(args, conf) if args.command == "run" else cmd_check(args, conf)


if __name__ == "__main__":
    sys.exit(main())
