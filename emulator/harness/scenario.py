"""Scenarios of the recorder emulator and the checks they make.

A scenario file may define:

  CMDLINE   the recorder's kernel command line words (root file-system words
            such as "rootfstype=yaffs2"); scenarios with the same words share
            one boot. Default: DEFAULT_CMDLINE.
  TEXTS     {"board_type": ..., "uboot_rev": ..., "env": ...} kernel file texts.
  FILES     {guest path: str or bytes} files of the recorder (e.g. "/program/.version").
  FLASH     {"mtdN": bytes} partitions preloaded before the script runs.
  NAND      nandsim faults by partition: {"badblocks": [("mtd5", 2)],
            "weakblocks": [("mtd4", 1, cycles)], "weakpages": [("mtd4", page, writes)],
            "gravepages": [("mtd4", page, reads)], "bitflips": N}
  INPUTS    {name: bytes} files put in the scenario's directory ($EMU_CASE/name).
  SCRIPT    shell text run in the guest (helpers: guest/lib.sh; the tool under
            test through emu_run).
  DUMP      partitions read back after the script, e.g. ["mtd4"].
  TIMEOUT   seconds for the script (default 120) on the machine the limits
            were measured on; a slower guest stretches it (see emu.py).
  NEEDS_TIME_SCALE  True when the scenario relies on the test-only time
            scale (UPDATE_TEST_TIME_SCALE shortening the tool's waits): a
            build with the test hooks off skips it.
  check(r)  the expectations, on a Result.
  report(r, out)  optional: prints a summary (the demo's).
  EXPECT_CHECK_FAILURES  list of texts: makes the scenario a self-test of the
            checks, which passes only when check() fails with each text.
"""
import json
import os
import re

BLOCK = 128 * 1024
PAGE = 2048
# nandsim's spare area per page; an image that nandwrite -o takes holds one after each page.
SPARE = 64
# MTD number, layout name and size in erase blocks, in chip order.
PARTITIONS = [
    ("mtd1", "uboot", 6), ("mtd2", "env", 4), ("mtd3", "config", 80), ("mtd4", "kernel", 64),
    ("mtd5", "program", 778), ("mtd6", "ActiveX", 63), ("mtd7", "backenv", 4), ("mtd8", "rest", 25),
]
PART_BLOCKS = {p[0]: p[2] for p in PARTITIONS}
# The whole-chip device: mtdram of 4 MiB (the guest's NOR stand-in), outside the NAND chip.
CHIP_BLOCKS = {"mtd0": 32}
DEFAULT_CMDLINE = "root=/dev/mtdblock5 rootfstype=yaffs2"
SIGTERM = 15
# The guest's speed check (a fixed shell loop) takes this many milliseconds on
# the machine where the scenarios' limits and bounds were measured (2 cores,
# two guests side by side); a slower guest stretches them (see emu.py).
CALIBRATION_REFERENCE_MS = 1100
# Exit status of a script that the guest's timeout killed (128 + SIGKILL).
KILLED = 137


def first_block(part):
    """The chip-wide erase block number where a partition starts."""
    n = 0
    for mtd, _, blocks in PARTITIONS:
        if mtd == part:
            return n
        n += blocks
    raise KeyError(part)


def part_size(part):
    return (PART_BLOCKS[part] if part in PART_BLOCKS else CHIP_BLOCKS[part]) * BLOCK


def records_data(image):
    """The page data of an image with spare areas (nandwrite -o): records of a page and its spare area."""
    return b"".join(image[i:i + PAGE] for i in range(0, len(image), PAGE + SPARE))


def flash_problem(f, part, image, bad_blocks=()):
    """None when the read-back partition holds the image in its good blocks, 0xFF after it, and
    exactly these (partition-relative) blocks are bad; otherwise what differs."""
    if f is None:
        return "%s was not read back" % part
    if f.size != part_size(part):
        return "%s size: got %r, expected %r" % (part, f.size, part_size(part))
    if [b // BLOCK for b in f.bad] != sorted(bad_blocks):
        return "%s bad blocks: got %r, expected %r" % (part, [b // BLOCK for b in f.bad], sorted(bad_blocks))
    want = image + b"\xff" * (f.good - len(image))
    if len(want) != f.good:
        return "%s: image of %d bytes larger than its %d good bytes" % (part, len(image), f.good)
    if f.data != want:
        at = next(i for i in range(len(want)) if f.data[i] != want[i])
        return "%s: byte 0x%x of the good blocks is 0x%02x, expected 0x%02x" % (part, at, f.data[at], want[at])
    return None


def parse_signals(text):
    """init's record: (signal, CLOCK_MONOTONIC ns, sender) for each termination request."""
    signals = []
    for line in (text or "").splitlines():
        parts = line.split()
        if parts and parts[0] == "signal":
            signals.append((int(parts[1]), int(parts[2]), int(parts[3])))
    return signals


def parse_resets(text):
    """The reset file's record: (CLOCK_MONOTONIC ns, bytes written) for each write."""
    resets = []
    for line in (text or "").splitlines():
        if line.strip():
            ns, _, hexbytes = line.partition(" ")
            resets.append((int(ns), bytes.fromhex(hexbytes)))
    return resets


def stretch_of(speed_ms):
    """How much slower a guest of this speed (see emu.py) is than the machine the limits and bounds
    were measured on; never below 1."""
    return max(1.0, speed_ms / CALIBRATION_REFERENCE_MS) if speed_ms else 1.0


def reboot_problems(signals, resets, start_ns, delays=(6, 2, 1), tolerance=0.6, work=2.0, stretch=1.0,
                    bounds=None):
    """What differs from a staged reboot: a termination request to process 1 after each delay,
    then one "r" to the reset file. The first delay runs from the moment the tool decides to
    reboot, which is not recorded: it is bounded from the start of the command, below by the delay
    and above by the delay plus work, the seconds the run may take before that decision. Lower
    bounds are exact (the wait happened); what a loaded guest adds above them (work, tolerance)
    stretches by its speed. Each upper bound is added to bounds as (what, seconds, bound)."""
    problems = []
    got = [s[0] for s in signals]
    if got != [SIGTERM] * len(delays):
        return ["signals to process 1: got %r, expected %r" % (got, [SIGTERM] * len(delays))]
    if start_ns is None:
        return ["the start of the command was not recorded"]
    bounds = [] if bounds is None else bounds
    times = [start_ns] + [s[1] for s in signals]
    for i, d in enumerate(delays):
        gap = (times[i + 1] - times[i]) / 1e9
        if i == 0:
            high = d + (work + tolerance) * stretch
            bounds.append(("first SIGTERM", gap, high))
            if not d - tolerance <= gap <= high:
                problems.append("first SIGTERM after %.2f s, expected %g s after the run's own work of at most "
                                "%g s (bound %.2f s)" % (gap, d, work * stretch, high))
        else:
            high = d + tolerance * stretch
            bounds.append(("SIGTERM %d" % (i + 1), gap, high))
            if not d - tolerance <= gap <= high:
                problems.append("SIGTERM %d came %.2f s after the one before, expected %g s (%.2f s to %.2f s)" % (
                    i + 1, gap, d, d - tolerance, high))
    writes = [b for _, b in resets]
    if writes != [b"r"]:
        problems.append("writes to /proc/rmc/test: got %r, expected %r" % (writes, [b"r"]))
    if resets:
        after = (resets[0][0] - signals[-1][1]) / 1e9
        bounds.append(("reset after the last SIGTERM", after, tolerance * stretch))
        # init stamps a signal when it reads it, so the reset may seem a little earlier.
        if not -0.2 <= after <= tolerance * stretch:
            problems.append("reset written %.2f s after the last SIGTERM" % after)
    return problems


def nandsim_params(nand):
    params = []
    if nand.get("badblocks"):
        params.append("badblocks=" + ",".join(str(first_block(p) + b) for p, b in nand["badblocks"]))
    if nand.get("weakblocks"):
        params.append("weakblocks=" + ",".join("%d:%d" % (first_block(p) + b, c) for p, b, c in nand["weakblocks"]))
    for key in ("weakpages", "gravepages"):
        if nand.get(key):
            pages_per_block = BLOCK // PAGE
            params.append(key + "=" + ",".join(
                "%d:%d" % (first_block(p) * pages_per_block + pg, c) for p, pg, c in nand[key]))
    if nand.get("bitflips"):
        params.append("bitflips=%d" % nand["bitflips"])
    return params


def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def as_bytes(data):
    return data.encode() if isinstance(data, str) else data


class Scenario:
    def __init__(self, name, module):
        self.name = name
        self.module = module
        self.doc = (module.__doc__ or "").strip().splitlines()[0] if module.__doc__ else name
        self.cmdline = getattr(module, "CMDLINE", DEFAULT_CMDLINE)
        self.timeout = getattr(module, "TIMEOUT", 120)
        self.needs_time_scale = getattr(module, "NEEDS_TIME_SCALE", False)
        # Stand-in flash applets that the run copies into /tmp/busybox (UPDATE_TEST_TOOL_COPY).
        self.needs_test_hooks = getattr(module, "NEEDS_TEST_HOOKS", False)
        # The guests it runs on: "x86" (the host build on Debian's amd64
        # kernel) and "arm" (the device build on Debian's armhf kernel).
        self.guests = tuple(getattr(module, "GUESTS", ("x86",)))
        self.report = getattr(module, "report", None)

    def prepare_case(self, case):
        m = self.module
        lines = ["# generated for scenario %s" % self.name, "export EMU_TIMEOUT=%d" % self.timeout]
        lines.append("emu_nand " + " ".join(nandsim_params(getattr(m, "NAND", {}))))
        for key, text in getattr(m, "TEXTS", {}).items():
            path = os.path.join(case, "texts", key)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(as_bytes(text))
            lines.append('cat "$EMU_CASE/texts/%s" > /proc/emu/%s' % (key, key))
        for guest, data in getattr(m, "FILES", {}).items():
            path = os.path.join(case, "files", guest.lstrip("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(as_bytes(data))
        if getattr(m, "FILES", None):
            lines.append('cp -a "$EMU_CASE/files/." /')
        for part, data in getattr(m, "FLASH", {}).items():
            path = os.path.join(case, "flash-" + part)
            with open(path, "wb") as f:
                f.write(data)
            lines.append('emu_load %s "$EMU_CASE/flash-%s"' % (part, part))
        for name, data in getattr(m, "INPUTS", {}).items():
            with open(os.path.join(case, name), "wb") as f:
                f.write(as_bytes(data))
        lines.append(getattr(m, "SCRIPT", ""))
        dumps = getattr(m, "DUMP", [])
        if dumps:
            lines.append("emu_dump " + " ".join(dumps))
        with open(os.path.join(case, "scenario.sh"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def evaluate(self, case):
        r = Result(case)
        seconds = (r.end_ns - r.start_ns) / 1e9 if r.start_ns is not None and r.end_ns is not None else None
        outcome = {"doc": self.doc, "notes": [], "checks": 0, "seconds": seconds, "limit": r.limit,
                   "written_limit": self.timeout}
        if not r.complete:
            outcome.update(passed=False, failures=["the scenario did not run to its end in the guest (see %s)" % (
                os.path.join(case, "result"))])
            return outcome
        if r.script_status == KILLED and r.limit and seconds is not None and seconds >= r.limit:
            r.fail("scenario script ran past its time limit of %d s and was killed (status %d): %s" % (
                r.limit, KILLED, r.script_log.strip()[-400:]))
        elif r.script_status != 0:
            r.fail("scenario script ended with status %s: %s" % (r.script_status, r.script_log.strip()[-400:]))
        try:
            self.module.check(r)
        except Exception as e:  # a check that cannot even read its data fails the scenario
            r.fail("check raised %s: %s" % (type(e).__name__, e))
        expected = getattr(self.module, "EXPECT_CHECK_FAILURES", None)
        failures = r.failures
        if expected is not None:
            missing = [e for e in expected if not any(e in f for f in failures)]
            # A failure the fault does not explain is a fault of its own, not the one planted.
            other = [f for f in failures if not any(e in f for e in expected)]
            outcome["notes"] = ["check failures caught: %s" % f for f in failures]
            failures = ["the deliberate fault was not caught: no check failure mentions %r" % e for e in missing]
            failures += ["a check failed that the deliberate fault does not explain: %s" % f for f in other]
            if not r.failures:
                failures.append("the deliberate fault was not caught: every check passed")
        outcome.update(passed=not failures, failures=failures, checks=r.checks,
                       bounds=[list(b) for b in r.bounds], stretch=r.stretch, selftest=expected is not None)
        return outcome

    def report_to(self, case, out):
        self.report(Result(case), out)


def _read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


# A record begins with its time and source; a message without a line end
# lets the next record begin on the same line.
LOG_RECORD = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[[^\]\n]*\]")


class Flash:
    def __init__(self, data, meta):
        self.meta = meta
        self.size = int(meta["size"])
        self.good = int(meta["good"])
        self.bad = [int(x) for x in meta["bad"].split(",") if x]
        # The good blocks in order, as the writer laid the image out.
        self.data = data + b"\xff" * (self.good - len(data))


def read_flash(directory, part):
    """A partition as emu_dump left it in a directory (PART.bin and PART.meta), or None."""
    data = _read(os.path.join(directory, part + ".bin"), "rb")
    meta_text = _read(os.path.join(directory, part + ".meta"))
    if data is None or meta_text is None:
        return None
    return Flash(data, dict(line.split("=", 1) for line in meta_text.splitlines() if "=" in line))


class Call:
    def __init__(self, seq, name, argv, status, files, start_ns=None, end_ns=None):
        self.seq, self.name, self.argv, self.status, self.files = seq, name, argv, status, files
        # CLOCK_MONOTONIC at the program's start and end, as it recorded them.
        self.start_ns, self.end_ns = start_ns, end_ns

    def __repr__(self):
        return "%s%r" % (self.name, self.argv[1:])


class Result:
    """What one scenario left behind, and the checks made on it."""

    def __init__(self, case):
        self.case = case
        self.dir = os.path.join(case, "result")
        # The same directory as the guest sees it.
        self.guest_case = "/run/emu/out/cases/" + os.path.basename(case)
        self.failures = []
        self.checks = 0
        # Where flash() reads the partitions: the final dump, or one kept earlier in the script.
        self.flash_dir = "flash"
        # The guest it ran on and whether the tool honoured UPDATE_TEST_TIME_SCALE.
        build = json.loads(_read(os.path.join(case, "build.json")) or "{}")
        self.guest = build.get("guest", "x86")
        self.time_scale = build.get("time_scale", True)
        self.complete = os.path.exists(os.path.join(self.dir, "complete"))
        status = _read(os.path.join(self.dir, "status"))
        self.status = int(status) if status and status.strip() else None
        self.console = _read(os.path.join(self.dir, "console")) or ""
        self.log = _read(os.path.join(self.dir, "update.log"))
        self.script_log = _read(os.path.join(self.dir, "script.log")) or ""
        script_status = _read(os.path.join(self.dir, "script_status"))
        self.script_status = int(script_status) if script_status else None
        self.run_start_ns = self._int("run_start_ns")
        # The script's span and its time limit in seconds, as the guest ran it.
        self.start_ns = self._int("start_ns")
        self.end_ns = self._int("end_ns")
        self.limit = self._int("limit")
        # The slowest speed the guest measured around the script, and the
        # upper bounds the checks placed on durations: (what, seconds, bound).
        self.speed_ms = self._int("speed_ms")
        self.stretch = stretch_of(self.speed_ms)
        self.bounds = []
        self.listing = {}
        for line in (_read(os.path.join(self.dir, "listing")) or "").splitlines():
            kind, size, path = line.split("|", 2)
            self.listing[path] = (kind, int(size))
        self.signals = parse_signals(_read(os.path.join(self.dir, "signals")))
        self.resets = parse_resets(_read(os.path.join(self.dir, "resets")))
        self.nvram = {}
        for line in (_read(os.path.join(self.dir, "nvram")) or "").splitlines():
            key, _, value = line.partition("=")
            self.nvram[key] = value
        self.calls = self._calls()

    def _int(self, name):
        text = _read(os.path.join(self.dir, name))
        return int(text) if text and text.strip() else None

    def _calls(self):
        calls = []
        base = os.path.join(self.dir, "calls")
        if not os.path.isdir(base):
            return calls
        for entry in sorted(os.listdir(base)):
            d = os.path.join(base, entry)
            seq, name = entry, _read(os.path.join(d, "name")) or "?"
            argv = (_read(os.path.join(d, "argv"), "rb") or b"").split(b"\0")[:-1]
            status = _read(os.path.join(d, "status"))
            files = {}
            i = 0
            while os.path.exists(os.path.join(d, "file%d.path" % i)):
                files[_read(os.path.join(d, "file%d.path" % i)).strip()] = _read(os.path.join(d, "file%d" % i), "rb")
                i += 1
            times = [_read(os.path.join(d, t)) for t in ("time", "end_time")]
            times = [int(t) if t and t.strip() else None for t in times]
            calls.append(Call(int(seq), name, [a.decode("utf-8", "replace") for a in argv],
                              int(status) if status else None, files, *times))
        return calls

    # ---- data ------------------------------------------------------------

    def log_messages(self):
        """The update log's records without their time and source prefix."""
        if self.log is None:
            return []
        starts = [m for m in LOG_RECORD.finditer(self.log)]
        msgs = []
        for i, m in enumerate(starts):
            end = starts[i + 1].start() if i + 1 < len(starts) else len(self.log)
            msgs.append(self.log[m.end():end].rstrip("\n"))
        return msgs

    def flash(self, part):
        return read_flash(os.path.join(self.dir, self.flash_dir), part)

    def file(self, path):
        """Content of a small file left under /tmp, /var or /program, or saved with emu_save."""
        for root in ("files", "saved"):
            data = _read(os.path.join(self.dir, root + path), "rb")
            if data is not None:
                return data
        return None

    def calls_of(self, name):
        return [c for c in self.calls if c.name == name]

    # ---- checks ----------------------------------------------------------

    def fail(self, message):
        self.failures.append(message)

    def expect(self, condition, message):
        self.checks += 1
        if not condition:
            self.fail(message)
        return condition

    def expect_equal(self, what, actual, expected):
        return self.expect(actual == expected, "%s: got %r, expected %r" % (what, actual, expected))

    def expect_status(self, expected):
        return self.expect_equal("exit status", self.status, expected)

    def expect_console(self, expected):
        """The whole console output, exactly."""
        return self.expect(self.console == expected, "console: got %r, expected %r" % (self.console, expected))

    def expect_console_lines(self, lines):
        """Each line appears as a whole console line, in this order."""
        have = self.console.splitlines()
        pos = 0
        for line in lines:
            try:
                pos = have.index(line, pos) + 1
            except ValueError:
                return self.expect(False, "console: line %r missing (in order) from %r" % (line, self.console))
        return self.expect(True, "")

    def expect_log_messages(self, messages):
        """Each message is one update log record, in this order."""
        have = self.log_messages()
        pos = 0
        for msg in messages:
            try:
                pos = have.index(msg, pos) + 1
            except ValueError:
                return self.expect(False, "update log: record %r missing (in order) from %r" % (msg, have))
        return self.expect(True, "")

    def expect_no_log(self):
        return self.expect(self.log is None, "update log exists: %r" % self.log)

    def expect_files(self, root, expected):
        """The regular files and links under a guest directory, exactly (a set of paths)."""
        have = {p for p, (kind, _) in self.listing.items()
                if kind in "fl" and p.startswith(root.rstrip("/") + "/")}
        return self.expect(have == set(expected), "files under %s: got %s, expected %s" % (
            root, sorted(have), sorted(expected)))

    def written_with_spare(self, part):
        """Whether nandwrite -o wrote the partition (and exited 0) before the dump that flash()
        reads was taken."""
        dumped = _read(os.path.join(self.dir, self.flash_dir, "dumped_ns"))
        for c in self.calls_of("nandwrite"):
            mode = _read(os.path.join(self.dir, "calls", "%05d" % c.seq, "mode"))
            before = not dumped or (c.end_ns is not None and c.end_ns < int(dumped))
            if c.status == 0 and mode is not None and mode.strip() == "oob /dev/" + part and before:
                return True
        return False

    def dumped_image(self, part, image):
        """The image as the partition's dump holds it: an image that nandwrite -o wrote holds
        spare areas, and the dump has only its pages (the tool's read-back compares the spare
        bytes)."""
        return records_data(image) if self.written_with_spare(part) else image

    def expect_flash(self, part, image, bad_blocks=()):
        """The partition holds the image (as dumped_image() gives it) in its good blocks, 0xFF
        after it, and exactly these (partition-relative) blocks are bad."""
        problem = flash_problem(self.flash(part), part, self.dumped_image(part, image), bad_blocks)
        return self.expect(problem is None, problem)

    def expect_between(self, what, seconds, low, high, wait=0.0):
        """A duration between two events the guest time-stamped: at least low, exactly (the wait
        happened), and at most high, of which all but wait (a sleep of the tool's own, which a
        loaded guest does not lengthen) stretches by the guest's speed: the bound catches a hang or
        a wrong wait, not a loaded machine."""
        bound = wait + (high - wait) * self.stretch
        self.bounds.append((what, seconds, bound))
        return self.expect(low <= seconds <= bound, "%s took %.2f s, expected %g s to %.2f s (%g s, x%.2f above %g s)" % (
            what, seconds, low, bound, high, self.stretch, wait))

    def expect_reboot(self, delays=(6, 2, 1), tolerance=0.6, work=2.0):
        """Termination requests to process 1 after these delays (the first one counted from the
        tool's decision to reboot, at most work seconds after the start of the command), then one
        "r" to the reset file."""
        problems = reboot_problems(self.signals, self.resets, self.run_start_ns, delays, tolerance, work,
                                   self.stretch, self.bounds)
        for problem in problems:
            self.expect(False, problem)
        self.checks += not problems
        return not problems

    def expect_no_reboot(self):
        ok = self.expect_equal("signals to process 1", self.signals, [])
        return self.expect_equal("writes to /proc/rmc/test", self.resets, []) and ok

    def reboot_summary(self):
        if not self.signals and not self.resets:
            return "none"
        events = [(t, "SIGTERM" if s == SIGTERM else "signal %d" % s) for s, t, _ in self.signals]
        events += [(t, "%r to /proc/rmc/test" % b.decode("latin-1")) for t, b in self.resets]
        # init stamps a signal when it reads it, a little after it was sent:
        # a reset written just "before" a signal came after it.
        events.sort(key=lambda e: e[0] + (200000000 if "rmc" in e[1] else 0))
        base = self.run_start_ns or events[0][0]
        return ", ".join("%s at +%.1f s" % (what, (t - base) / 1e9) for t, what in events)
