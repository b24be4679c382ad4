#!/usr/bin/env python3
"""Puts each deliberate fault of table.py into a scratch copy of the tree, builds
it and runs the tests that should catch it; reports every fault that survives.

  run.py [--quick] [--every-test] [--no-baseline] [NAME...]

The checkout is never changed. The tracked files are copied to SCRATCH/tree
and the host build (build/host, when there is one) to SCRATCH/build; the
runner then goes on in a private mount namespace in which those copies lie
over the checkout and over build/host. The copied build thus sees the same
paths it was made with: the first build only catches up with the tree, and
each fault recompiles just the file it touches. Without a host build the
copy is configured once (as the test command configures build/host).

First every named test runs once on the tree as it is (the baseline): a test
that fails there proves nothing and fails the run. Then for each fault: apply,
rebuild, run its CTest tests, then (unless one of them caught it already, or
with --every-test) its emulator scenarios, all in one emulator run; revert.
Exit status 0 only when every fault was caught; a fault that survives, no
longer applies or does not build fails the run. Logs: SCRATCH/build/faults-log/.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from table import FAULTS  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
BUILD = "build/host"
DEPS = "build/deps"
LOG_DIR = os.path.join(BUILD, "faults-log")
MARK = ".faults-scratch"  # exists only in the scratch tree: faults go nowhere else
HOST_CONFIG = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DUPDATE_TEST_HOOKS=ON"]
LEAN_CONFIG = ["-DUPDATE_EMULATOR=OFF", "-DUPDATE_BENCH=OFF"]
# Faults marked "keyed" live in code that only a build with package keys has:
# --keyed runs them (and only them) in such a build, with the test-only keys.
KEYED_BUILD = "build/signed"
KEYED_CONFIG = ["-DUPDATE_PACKAGE_KEYS=%s" % ";".join(
    os.path.join(REPO, "tests/sign/keys/test-only-%s.pub.pem" % k) for k in ("ec", "rsa")), "-DUPDATE_BENCH=OFF"]


def use_keyed_build():
    global BUILD, LOG_DIR, HOST_CONFIG
    BUILD = KEYED_BUILD
    LOG_DIR = os.path.join(BUILD, "faults-log")
    HOST_CONFIG = HOST_CONFIG + KEYED_CONFIG


def jobs():
    return max(1, len(os.sched_getaffinity(0)))


def selected(args):
    faults = [f for f in FAULTS if (not args.quick or f.get("quick")) and bool(f.get("keyed")) == args.keyed]
    if args.names:
        unknown = set(args.names) - {f["name"] for f in FAULTS}
        if unknown:
            sys.exit("faults: no such fault: %s" % " ".join(sorted(unknown)))
        faults = [f for f in faults if f["name"] in args.names]
    return faults


# ---------------------------------------------------------------- outside

def tracked_files():
    out = subprocess.run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, stdout=subprocess.PIPE).stdout
    return [p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(REPO, p))]


def prepare(scratch):
    """Copies the tree and the host build into SCRATCH, keeping their times."""
    tree, build = os.path.join(scratch, "tree"), os.path.join(scratch, "build")
    for path in (tree, build):
        shutil.rmtree(path, ignore_errors=True)
    for rel in tracked_files():
        dest = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy2(os.path.join(REPO, rel), dest, follow_symlinks=False)
    os.makedirs(os.path.join(tree, BUILD))
    os.makedirs(os.path.join(tree, DEPS))
    open(os.path.join(tree, MARK), "w").close()
    host = os.path.join(REPO, BUILD)
    if os.path.isfile(os.path.join(host, "CMakeCache.txt")):
        subprocess.run(["cp", "-a", host, build], check=True)
        shutil.rmtree(os.path.join(build, "faults-log"), ignore_errors=True)
    else:
        os.makedirs(build)
    return tree, build


def outside(args, argv):
    default = ("faults-quick" if args.quick else "faults") + ("-keyed" if args.keyed else "")
    scratch = os.path.abspath(args.scratch or os.path.join(REPO, "build", default))
    if not scratch.startswith(os.path.join(REPO, "build") + os.sep):
        sys.exit("faults: the scratch folder must lie under %s/build" % REPO)
    selected(args)  # unknown names end here, before any copying
    start = time.monotonic()
    tree, build = prepare(scratch)
    print("faults: scratch copy in %s (%.1f s)" % (scratch, time.monotonic() - start), flush=True)
    # The dependencies built from source (build/deps: mbed TLS, which the
    # host build links) stay the checkout's own, read-only.
    script = ('set -e; mount --bind "$1" "$2/%s"; '
              'if [ -d "$3/%s" ]; then mount --bind -o ro "$3/%s" "$2/%s"; fi; '
              'mount --rbind "$2" "$3"; cd "$3"; shift 3; '
              'exec python3 tests/faults/run.py --inside "$@"') % (BUILD, DEPS, DEPS, DEPS)
    rc = subprocess.call(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "faults",
                          build, tree, REPO] + argv)
    print("faults: logs in %s" % os.path.join(build, "faults-log"))
    return rc


# ---------------------------------------------------------------- inside

def run_logged(cmd, log, **kw):
    with open(log, "a") as f:
        f.write("$ %s\n" % " ".join(cmd))
        f.flush()
        return subprocess.call(cmd, stdout=f, stderr=subprocess.STDOUT, **kw)


def build(log):
    return run_logged(["cmake", "--build", BUILD, "-j%d" % jobs()], log) == 0


def configure(quick, log):
    if os.path.isfile(os.path.join(BUILD, "CMakeCache.txt")):
        return True
    options = HOST_CONFIG + (LEAN_CONFIG if quick else [])
    return run_logged(["cmake", "-S", ".", "-B", BUILD] + options, log) == 0


def ctest_names(regex):
    out = subprocess.run(["ctest", "--test-dir", BUILD, "-N", "--show-only=json-v1", "-R", regex,
                          "-E", "^emulator\\."], check=True, stdout=subprocess.PIPE).stdout
    return [t["name"] for t in json.loads(out)["tests"]]


def cmake_regex_escape(name):
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in name)


def run_ctest(names, log, tag, first_failure=False):
    """Returns {name: "pass" | "fail" | "skip" | "not run"}."""
    if not names:
        return {}
    junit = os.path.abspath(os.path.join(LOG_DIR, tag + ".junit.xml"))
    regex = "^(%s)$" % "|".join(cmake_regex_escape(n) for n in names)
    run_logged(["ctest", "--test-dir", BUILD, "--output-on-failure", "-j%d" % jobs(), "-R", regex,
                "-E", "^emulator\\.", "--output-junit", junit] + (["--stop-on-failure"] if first_failure else []),
               log)
    # A test without a record did not pass (after the first failure, it was not started).
    result = {n: "not run" if first_failure else "fail" for n in names}
    if os.path.isfile(junit):
        for case in ET.parse(junit).getroot().iter("testcase"):
            if case.find("failure") is not None or case.get("status") == "fail":
                state = "fail"
            elif case.get("status") == "notrun" and first_failure:
                state = "not run"
            elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
                state = "skip"
            else:
                state = "pass"
            result[case.get("name")] = state
    return result


def run_emulator(names, log, tag):
    if not names:
        return {}
    out = os.path.abspath(os.path.join(LOG_DIR, "emu-" + tag))
    shutil.rmtree(out, ignore_errors=True)
    run_logged([sys.executable, "emulator/harness/emu.py", "--conf", os.path.join(BUILD, "emulator", "emu.conf"),
                "run", "--jobs", str(jobs()), "--out", out] + names, log)
    result = {}
    for n in names:
        try:
            with open(os.path.join(out, "cases", n, "result.json")) as f:
                outcome = json.load(f)
        except (OSError, ValueError):
            result[n] = "fail"  # no result: the guest never ran it
            continue
        result[n] = "skip" if outcome.get("skipped") else "pass" if outcome.get("passed") else "fail"
    return result


def resolve(fault, emulator):
    """The fault's tests as (ctest names, scenario names, missing entries)."""
    names, scenarios, missing = [], [], []
    for wanted in fault["tests"]:
        kind, _, what = wanted.partition(":")
        if kind == "ctest":
            found = ctest_names(what)
            names += [n for n in found if n not in names]
            if not found:
                missing.append(wanted)
        elif kind == "emu" and not emulator:
            continue
        elif kind == "emu" and os.path.isfile(os.path.join("emulator", "scenarios", what + ".py")):
            scenarios.append(what)
        else:
            missing.append(wanted)
    return names, scenarios, missing


def occurrences(fault):
    with open(fault["file"]) as f:
        return f.read().count(fault["old"])


def replace_in(path, old, new):
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))
    return text


def inside(args):
    if not os.path.isfile(MARK):
        sys.exit("faults: %s is not the scratch tree; refusing to change it" % os.getcwd())
    os.makedirs(LOG_DIR, exist_ok=True)
    log = os.path.join(LOG_DIR, "build.log")
    faults = selected(args)
    start = time.monotonic()
    if not configure(args.quick, log) or not build(log):
        print("faults: the tree as it is does not build; see %s" % log)
        return 2
    print("faults: build of the tree as it is: %.1f s" % (time.monotonic() - start), flush=True)
    # The quick subset stays with unit and integration tests.
    emulator = not args.quick and os.path.isfile(os.path.join(BUILD, "emulator", "emu.conf"))
    plans = {f["name"]: resolve(f, emulator) for f in faults}
    problems = []
    for f in faults:
        n = occurrences(f)
        if n != 1:
            problems.append("fault %s no longer applies: its old text occurs %d times in %s" % (f["name"], n, f["file"]))
    bad = set()
    if not args.no_baseline:
        start = time.monotonic()
        all_names = sorted({n for p in plans.values() for n in p[0]})
        all_scenarios = sorted({s for p in plans.values() for s in p[1]})
        base = run_ctest(all_names, os.path.join(LOG_DIR, "baseline.log"), "baseline")
        base.update(run_emulator(all_scenarios, os.path.join(LOG_DIR, "baseline.log"), "baseline"))
        bad = {n for n, state in base.items() if state == "fail"}
        for n in sorted(bad):
            problems.append("%s fails without any fault: it cannot show one" % n)
        print("faults: baseline, %d tests and %d scenarios: %.1f s, %d failing" % (
            len(all_names), len(all_scenarios), time.monotonic() - start, len(bad)), flush=True)

    rows = []
    for f in faults:
        names, scenarios, missing = plans[f["name"]]
        start = time.monotonic()
        flog = os.path.join(LOG_DIR, f["name"] + ".log")
        if os.path.exists(flog):
            os.remove(flog)
        caught, state = [], "survived"
        if occurrences(f) != 1:
            state = "no longer applies"
        else:
            original = replace_in(f["file"], f["old"], f["new"])
            try:
                if not build(flog):
                    state = "does not build"
                else:
                    results = run_ctest(names, flog, f["name"], first_failure=not args.every_test)
                    caught += [n for n in names if results.get(n) == "fail" and n not in bad]
                    if args.every_test or not caught:
                        results = run_emulator(scenarios, flog, f["name"])
                        caught += [n for n in scenarios if results.get(n) == "fail" and n not in bad]
            finally:
                with open(f["file"], "w") as out:
                    out.write(original)
            if caught:
                state = "caught"
        seconds = time.monotonic() - start
        rows.append((f["name"], state, caught, missing, seconds))
        print("faults: %-28s %-17s %6.1f s  %s" % (f["name"], state, seconds, ", ".join(caught) or "-"), flush=True)

    report = ["", "fault | result | caught by | time"]
    for name, state, caught, missing, seconds in rows:
        report.append("%s | %s | %s | %.1f s" % (name, state, ", ".join(caught) or "-", seconds))
        if missing:
            report.append("  (%s: tests not found: %s)" % (name, ", ".join(missing)))
    report += problems
    survivors = [r[0] for r in rows if r[1] != "caught"]
    report.append("faults: %d of %d caught%s" % (len(rows) - len(survivors), len(rows),
                                                 "; not caught: " + ", ".join(survivors) if survivors else ""))
    text = "\n".join(report)
    print(text)
    with open(os.path.join(LOG_DIR, "report.txt"), "w") as out:
        out.write(text + "\n")
    return 1 if survivors or problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="only the faults marked quick")
    parser.add_argument("--every-test", action="store_true", help="run every named test, even once one has caught it")
    parser.add_argument("--no-baseline", action="store_true", help="skip the run on the tree as it is")
    parser.add_argument("--scratch", help="scratch folder (default build/faults, or build/faults-quick)")
    parser.add_argument("--keyed", action="store_true", help="only the faults marked keyed, in a build with the test keys")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--list", action="store_true", help="show the table and end")
    parser.add_argument("names", nargs="*", help="only these faults")
    args = parser.parse_args()
    if args.keyed:
        use_keyed_build()
    if args.list:
        for f in selected(args):
            print("%-28s %s%s\n%28s  tests: %s" % (f["name"], f["what"], " (quick)" if f.get("quick") else "", "",
                                                   " ".join(f["tests"])))
        return 0
    if args.inside:
        return inside(args)
    argv = [flag for flag, on in (("--quick", args.quick), ("--every-test", args.every_test),
                                  ("--no-baseline", args.no_baseline), ("--keyed", args.keyed)) if on]
    return outside(args, argv + args.names)


if __name__ == "__main__":
    sys.exit(main())
