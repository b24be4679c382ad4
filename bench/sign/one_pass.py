"""CPU cost of a keyed `-check` against plain hashing of the same package: the
real executable runs `update -local DIR all -check` on a signed package of
SIZE MiB (96 by default) inside the isolated root of the fetch suites, in
turn with the reference, PAIRS times (5 by default), and prints each pair's
CPU ratio (user + system of the whole process) and their median.

  host: the keyed host build against `sha256sum FILE`;
  arm:  the keyed device build under qemu-arm-static against the armhf
        `openssl dgst -sha256 -verify KEY -signature SIG FILE` under the
        same emulator (an unpacked armhf openssl in ARMHF_ROOT), for each
        processor model of --arm-cpus.

  tests/integration/fetch/isolated.sh /usr/bin/python3 bench/sign/one_pass.py \\
      HOST_BUILD [DEVICE_BUILD ARMHF_ROOT] [--size MIB] [--pairs N]

bench/sign/one_pass.sh makes the armhf root and runs this in isolation.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument("host_build")
parser.add_argument("device_build", nargs="?")
parser.add_argument("armhf_root", nargs="?")
parser.add_argument("--size", type=int, default=96)
parser.add_argument("--pairs", type=int, default=5)
# The emulator's ARM guest is a Cortex-A15 (no crypto extension: the hash and
# the CRC take their portable code); "max" has the extension, whose PMULL
# and SHA-256 instructions the user-mode emulator runs slowly.
parser.add_argument("--arm-cpus", default="cortex-a15,max")
args = parser.parse_args()

build = os.path.abspath(args.host_build)
os.environ.update(UPDATE_BIN=build + "/update", MKPKG=build + "/tools/mkpkg/mkpkg")
sys.path.insert(0, os.path.join(here, "../../tests/integration/fetch"))
from fetch_support import UPDATE, make_package, prepare_device, tool_env  # noqa: E402

KEYS = os.path.join(here, "../../tests/sign/keys")
KEY = os.path.join(KEYS, "test-only-ec.key.pem")
PUB = os.path.join(KEYS, "test-only-ec.pub.pem")
QEMU = "/usr/bin/qemu-arm-static"


def cpu_seconds(argv, env=None):
    """User + system CPU of the finished command and its children; its exit status."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, proc.returncode


def pairs(name, a, b, env):
    """PAIRS interleaved runs of a and b after one warm-up of each; each
    must succeed. Prints and returns the median of a's CPU over b's."""
    cpu_seconds(a, env)
    cpu_seconds(b, env)
    ratios = []
    for i in range(args.pairs):
        ta, ra = cpu_seconds(a, env)
        tb, rb = cpu_seconds(b, env)
        if ra != 0 or rb != 0:
            sys.exit("%s: pair %d failed (exit %d and %d)" % (name, i + 1, ra, rb))
        ratios.append(ta / tb)
        print("%s pair %d: %.3f s / %.3f s = %.3f" % (name, i + 1, ta, tb, ta / tb))
    median = statistics.median(ratios)
    print("%s: keyed -check CPU / reference CPU, median of %d pairs: %.3f" % (name, args.pairs, median))
    return median


prepare_device()
stick = "/tmp/stick"
package = stick + "/Program.bin"
make_package(package, args.size * 1024 * 1024 - 4096, inner="BENCH")
subprocess.run(["openssl", "dgst", "-sha256", "-sign", KEY, "-out", package + ".sig", package], check=True)
env = tool_env()
print("package %d MiB, %d pairs" % (args.size, args.pairs))
pairs("host", [UPDATE, "-local", stick, "all", "-check"], ["sha256sum", package], env)
if args.device_build:
    root = os.path.abspath(args.armhf_root)
    # Started as its own copy in RAM, it runs on without re-executing itself,
    # which under the user-mode emulator would need a binfmt handler.
    device = "/tmp/memupdate"
    shutil.copy(os.path.join(os.path.abspath(args.device_build), "update"), device)
    for cpu in args.arm_cpus.split(","):
        pairs("arm " + cpu, [QEMU, "-cpu", cpu, device, "-local", stick, "all", "-check"],
              [QEMU, "-cpu", cpu, "-L", root, root + "/usr/bin/openssl", "dgst", "-sha256", "-verify", PUB,
               "-signature", package + ".sig", package], env)
