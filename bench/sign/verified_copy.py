"""Cost of the private copy that a keyed build verifies: the real executable
runs `update -local DIR all -check` on a signed package of SIZE MiB (96 by
default) inside the isolated root of the fetch suites, and prints the wall
time to the verdict (the test builds' pause "verified") and to the end, the
peak of the RAM the copy takes (Shmem of /proc/meminfo above its level
before the run, sampled every 5 ms) and the tool's peak resident size.

  tests/integration/fetch/isolated.sh /usr/bin/python3 bench/sign/verified_copy.py BUILD [SIZE]
"""
import os
import subprocess
import sys
import threading
import time

build = os.path.abspath(sys.argv[1])
size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 96
os.environ.update(UPDATE_BIN=build + "/update", MKPKG=build + "/tools/mkpkg/mkpkg")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/integration/fetch"))
from fetch_support import UPDATE, make_package, prepare_device, tool_env  # noqa: E402

KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/sign/keys/test-only-ec.key.pem")


def shmem_kib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("Shmem:"):
                return int(line.split()[1])
    return 0


prepare_device()
package = "/tmp/stick/Program.bin"
make_package(package, size_mib * 1024 * 1024 - 4096, inner="BENCH")
subprocess.run(["openssl", "dgst", "-sha256", "-sign", KEY, "-out", package + ".sig", package], check=True)
os.makedirs("/tmp/hook", exist_ok=True)
env = tool_env()
env["UPDATE_TEST_PAUSE"] = "verified:/tmp/hook"
open("/tmp/hook/verified.go", "w").close()  # no pause: only the mark of the verdict
base = shmem_kib()
peak = [0]
done = threading.Event()


def sample():
    while not done.is_set():
        peak[0] = max(peak[0], shmem_kib() - base)
        time.sleep(0.005)


sampler = threading.Thread(target=sample)
sampler.start()
start = time.monotonic()
proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", UPDATE, "-local", "/tmp/stick", "all", "-check"],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
verdict = None
while proc.poll() is None:
    if verdict is None and os.path.exists("/tmp/hook/verified.reached"):
        verdict = time.monotonic() - start
    time.sleep(0.002)
end = time.monotonic() - start
done.set()
sampler.join()
out, err = proc.communicate()
rss = err.decode().strip().splitlines()[-1]
print("package %d MiB: status=%d verdict_s=%.3f total_s=%.3f copy_peak_kib=%d tool_peak_rss_kib=%s"
      % (size_mib, proc.returncode, verdict or -1, end, peak[0], rss))
