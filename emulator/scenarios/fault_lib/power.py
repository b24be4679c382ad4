"""Power cuts during a whole update ("update -local DIR all uboot": boot
environment re-seal, two hand-overs to the package's tool, kernel, program,
web control and boot loader), and the recovery by running the same update
again from the same package.

A cut: every process of the recorder's user space that the update started
is killed at once through the cgroup v2 "cgroup.kill" file (the kernel
delivers SIGKILL to the whole group and keeps it from forking meanwhile),
then everything held in RAM is lost: /tmp and /var are unmounted and come
back as empty tmpfs. The flash is the nandsim chip inside the guest kernel,
which nothing touches after the cut: it stays exactly as the cut left it.
The package lies in the scenario directory on the host share, which stands
for the USB stick and survives the cut.

Each cut point is a log text and a delay: the cut comes that many seconds
after the update log first holds the text. Before each point the partitions
get back their old contents, so every cut interrupts a real change.
"""
import os
import struct
import zlib

import fault_common as fc
from scenario import _read, flash_problem, parse_resets, parse_signals, read_flash, reboot_problems, records_data

KINDS = ("kernel", "program", "activex", "uboot")
PARTS = tuple(fc.ALL_PARTS)
# Written by none of the update's steps: as before the update after every cut and recovery.
UNTOUCHED = tuple(p for p in PARTS if p not in fc.ENV and p not in {part for part, _ in fc.IMAGES.values()})

# Phase: (log text that starts it, delays in seconds). The fast set takes the
# first delay of each phase; EMU_POWER_CUTS=full takes them all. The log
# texts are written just before the step starts; "@console TEXT" waits for
# the tool's console output instead (the erase's progress line half-way
# through that partition, unique to it); at most six points a
# scenario in the full set, so that a scenario keeps to about 300 s; the delays are chosen from
# the step's duration on the emulator (the cut state is recorded, see below).
PHASES = {
    "re-seal": ("Image need to update env", (0, 0.005, 0.02)),
    "hand-over": ("after encode, szUpdatePara: all", (0.3, 0.05, 0.8)),
    "kernel erase": ("@console Erasing 128 Kibyte @ 300000 - 37% complete.", (0, 0.03)),
    "kernel write": ("/usr/sbin/nandwrite -p /dev/mtd4", (0.05, 0.01, 0.15)),
    "program erase": ("@console Erasing 128 Kibyte @ 3000000 - 49% complete.", (0, 0.2, 0.5)),
    "program write": ("/usr/sbin/nandwrite -o /dev/mtd5", (0.05, 0.01, 0.2)),
    "web erase": ("@console Erasing 128 Kibyte @ 300000 - 38% complete.", (0, 0.03)),
    "web write": ("/usr/sbin/nandwrite -o /dev/mtd6", (0.02, 0.06)),
    "second hand-over": ("after encode, szUpdatePara: uboot", (0.3, 0.8)),
    "boot loader erase": ("@console Erasing 128 Kibyte @ 60000 - 50% complete.", (0, 0.005)),
    "boot loader write": ("/usr/sbin/nandwrite -p /dev/mtd1", (0.01, 0, 0.05)),
}


def cut_points(phases, full):
    points = []
    for name in phases:
        text, delays = PHASES[name]
        for delay in (delays if full else delays[:1]):
            points.append((name, text, delay))
    return points


GUEST = r'''
cd /
POWER=$EMU_RESULT/points
mkdir -p "$POWER" /run/emu/power
PARTS="@PARTS@"
for m in $PARTS; do cp "$EMU_CASE/flash-$m" /run/emu/power/; done
cp /program/.version /run/emu/power/version
grep -q cgroup2 /proc/mounts || mount -t cgroup2 none /sys/fs/cgroup
CG=/sys/fs/cgroup/recorder
mkdir -p "$CG"
# Fewer seconds of waiting in builds with test hooks; ignored by others. A
# loaded guest waits longer, so that one write step still fits the watch.
UPDATE_TEST_TIME_SCALE=$(emu_scaled_time @SCALE@)
export UPDATE_TEST_TIME_SCALE
echo "$UPDATE_TEST_TIME_SCALE" > "$EMU_RESULT/time_scale"

# The update, in the recorder's cgroup, in the background: pc_start CONSOLE STATUS
pc_start() {
  rm -f "$2"
  ( sh -c 'echo $$ > "$1/cgroup.procs"; printf "y\n" | update -local "$2" all uboot' sh "$CG" "$PKG_DIR" \
      > "$1" 2>&1 < /dev/null; echo $? > "$2" ) &
  PC_JOB=$!
}

# The cut: emu-cut waits for the point and kills the cgroup:
# pc_cut FILE TEXT DELAY RESULT
pc_cut() {
  emu-cut "$1" "$2" "$3" "$CG" "$4"
  wait "$PC_JOB" 2>/dev/null
}

# What RAM held is gone: fresh /tmp and /var as the recorder starts with.
pc_ram_lost() { emu_fresh_ram power /tmp /var; }

# The old contents of every partition and the installed version.
pc_restore() {
  for m in $PARTS; do emu_load $m /run/emu/power/flash-$m || echo "restore $m failed" >&2; done
  cp /run/emu/power/version /program/.version
}

n=0
while IFS='|' read -r name text delay <&3; do
  [ -n "$name" ] || continue
  n=$((n + 1))
  d=$POWER/$n
  mkdir -p "$d"
  printf '%s|%s|%s\n' "$name" "$text" "$delay" > "$d/point"
  pc_ram_lost
  pc_restore
  pc_start "$d/cut.console" "$d/cut.status"
  case $text in
    "@console "*) pc_cut "$d/cut.console" "${text#@console }" "$delay" "$d/cut" ;;
    *) pc_cut /var/log/update.log "$text" "$delay" "$d/cut" ;;
  esac
  # Nothing runs any more: the flash as the cut left it.
  for m in $PARTS; do emu-mtd dump /dev/$m "$d/cut-$m.bin" "$d/cut-$m.meta"; done
  cp /var/log/update.log "$d/cut.log" 2>/dev/null
  pc_ram_lost
  echo > /proc/emu/resets
  # The recovery's own reboot: init's records from its start on.
  seen=$(wc -l < /run/emu/init.log)
  emu-now > "$d/again.start_ns"
  pc_start "$d/again.console" "$d/again.status"
  wait "$PC_JOB"
  cp /var/log/update.log "$d/again.log" 2>/dev/null
  cat /proc/emu/resets > "$d/again.resets"
  tail -n +$((seen + 1)) /run/emu/init.log > "$d/again.signals"
  for m in $PARTS; do emu-mtd dump /dev/$m "$d/$m.bin" "$d/$m.meta"; done
done 3< "$EMU_CASE/points" < /dev/null
'''


# Seconds of the time limit per cut point (the cut and the whole update
# again): three times the slowest point measured on 2 cores (about 60 s).
POINT_LIMIT = 180


def define(names, phases):
    """Fills a scenario's names: cuts in these phases (all delays with EMU_POWER_CUTS=full)."""
    points = cut_points(phases, os.environ.get("EMU_POWER_CUTS", "") == "full")
    names.update(
        TEXTS=fc.TEXTS, FILES=fc.FILES, INPUTS=dict(fc.inputs(KINDS), points="".join(
            "%s|%s|%s\n" % p for p in points)),
        FLASH=fc.BEFORE, TIMEOUT=60 + POINT_LIMIT * len(points),
        SCRIPT=fc.build_package(KINDS) + GUEST.replace("@PARTS@", " ".join(PARTS)).replace(
            "@SCALE@", str(TIME_SCALE)), POINTS=points)
    names["check"] = check


def _flash(d, part):
    return read_flash(d, part)


def pages(part, img):
    """What an image leaves in the dump of its partition: on these scenarios' yaffs2 root the
    program area (program, web control) is written with nandwrite -o, its images carry spare
    areas and the dump holds their pages."""
    return records_data(img) if part in ("mtd5", "mtd6") else img


# Every run here, the recovery too, has this time scale (UPDATE_TEST_TIME_SCALE in the guest
# text, stretched by the guest's speed) in a build with test hooks: its reboot waits 6, 2 and 1 s
# scaled, and comes after the run's own work, about 22 s on 2 cores. A build without them (the
# device build) waits them whole.
TIME_SCALE = 0.05


def used_time_scale(r):
    """The time scale the runs had: TIME_SCALE as the guest stretched it, 1 in a build without the
    test hooks."""
    if not r.time_scale:
        return 1
    text = (_read(os.path.join(r.dir, "time_scale")) or "").strip()
    return float(text) if text else TIME_SCALE


def recovery_reboot(scale):
    # Waits shrunk by the scale leave room for 0.2 s of tolerance only; whole ones (a build without
    # the test hooks, the ARM guest) get the usual 0.6 s.
    return dict(delays=tuple(scale * s for s in (6, 2, 1)), tolerance=0.2 if scale < 1 else 0.6, work=90)


def point_problems(d, scale=TIME_SCALE, stretch=1.0, bounds=None):
    """What is wrong with the flash after the recovery of one cut point."""
    problems = []
    status = (_read(os.path.join(d, "again.status")) or "").strip()
    if status != "0":
        problems.append("the update again ended with status %r" % status)
    for kind in KINDS:
        part, img = fc.IMAGES[kind]
        f = _flash(d, part)
        if f is None:
            problems.append("%s not read back" % part)
        elif f.data != pages(part, img) + b"\xff" * (f.good - len(pages(part, img))):
            problems.append("%s does not hold the package's %s image" % (part, kind))
    for part in ("mtd2", "mtd7"):
        f = _flash(d, part)
        if f is None:
            problems.append("%s not read back" % part)
            continue
        block = f.data[:0x80000]
        if struct.unpack("<I", block[:4])[0] != zlib.crc32(block[4:]):
            problems.append("%s: the environment's CRC does not match its contents" % part)
    for part in UNTOUCHED:
        problem = flash_problem(_flash(d, part), part, fc.BEFORE[part])
        if problem:
            problems.append(problem)
    mine = []
    problems += ["the recovery's reboot: " + p for p in reboot_problems(
        parse_signals(_read(os.path.join(d, "again.signals"))), parse_resets(_read(os.path.join(d, "again.resets"))),
        int((_read(os.path.join(d, "again.start_ns")) or "0").strip() or 0) or None, **recovery_reboot(scale),
        stretch=stretch, bounds=mine)]
    if bounds is not None:
        bounds += [("point %s, the recovery's %s" % (os.path.basename(d), what), seconds, bound)
                   for what, seconds, bound in mine]
    return problems


def env_kept(d, prefix=""):
    """Whether each environment copy still holds its variables (after the
    recovery, or with prefix "cut-" at the cut); None for a copy that was not
    read back (the scenario was killed or ended before the dump)."""
    kept = {}
    for part, old in fc.ENV.items():
        f = _flash(d, prefix + part)
        kept[part] = None if f is None else f.data[4:0x80000] == old[4:0x80000].rstrip(b"\xff")
    return kept


def parts_where(kept, value):
    return ", ".join(p for p, k in kept.items() if k is value)


def env_problem(kept, when):
    """None when a copy was read back with its variables; otherwise what was
    lost and what was not read back."""
    if any(kept.values()):
        return None
    if all(k is False for k in kept.values()):
        return "both environment copies lost their variables" + when
    return "no environment copy was read back with its variables%s (lost: %s; not read back: %s)" % (
        when, parts_where(kept, False) or "none", parts_where(kept, None))


def cut_state(d):
    """What each partition held at the cut: old, new, erased or in between."""
    states = {}
    for part in PARTS:
        f = _flash(d, "cut-" + part)
        if f is None:
            states[part] = "?"
            continue
        old = fc.BEFORE[part]
        new = next((pages(p, img) for p, img in fc.IMAGES.values() if p == part), None)
        pad = lambda img: img + b"\xff" * (f.good - len(img))  # noqa: E731
        if f.data == pad(old.rstrip(b"\xff")):
            states[part] = "old"
        elif new is not None and f.data == pad(new):
            states[part] = "new"
        elif not f.data:
            states[part] = "erased"
        elif part in fc.ENV and struct.unpack("<I", f.data[:4])[0] == zlib.crc32(
                f.data[4:0x80000] + b"\xff" * (0x80000 - len(f.data))):
            states[part] = "sealed"
        else:
            states[part] = "between"
    return states


def check(r):
    base = os.path.join(r.dir, "points")
    points = sorted(int(n) for n in os.listdir(base)) if os.path.isdir(base) else []
    want = len((_read(os.path.join(r.case, "points")) or "").splitlines())
    r.expect_equal("cut points run", len(points), want)
    cut = recovered = 0
    lost_env = []
    unread_env = []
    summary = []
    for n in points:
        d = os.path.join(base, str(n))
        name, _, delay = (_read(os.path.join(d, "point")) or "?||").strip().split("|")
        was_cut = (_read(os.path.join(d, "cut")) or "").strip() == "cut"
        r.expect(was_cut, "point %d (%s +%s s): the update ended before the cut" % (n, name, delay))
        problems = point_problems(d, used_time_scale(r), r.stretch, r.bounds)
        cut += was_cut
        recovered += not problems
        r.expect(not problems, "point %d (%s +%s s): %s" % (n, name, delay, "; ".join(problems)))
        states = cut_state(d)
        summary.append("point %d (%s +%s s): %s; at the cut %s; recovered: %s" % (
            n, name, delay, "cut" if was_cut else "not cut", " ".join("%s=%s" % kv for kv in states.items()),
            "yes" if not problems else "no"))
        # The copies are re-sealed one after the other: a cut never takes the
        # variables of both.
        kept = env_kept(d)
        for problem in (env_problem(env_kept(d, "cut-"), " at the cut"), env_problem(kept, "")):
            r.expect(problem is None, "point %d (%s +%s s): %s" % (n, name, delay, problem))
        for value, into in ((False, lost_env), (None, unread_env)):
            if parts_where(kept, value):
                into.append("%d (%s +%s s): %s" % (n, name, delay, parts_where(kept, value)))
    with open(os.path.join(r.dir, "power_summary"), "w") as f:
        f.write("cut points tried: %d, cut: %d, recovered: %d\n" % (len(points), cut, recovered))
        f.write("environment variables lost at: %s\n" % ("; ".join(lost_env) or "none"))
        f.write("environment copies not read back at: %s\n" % ("; ".join(unread_env) or "none"))
        f.write("".join(line + "\n" for line in summary))
