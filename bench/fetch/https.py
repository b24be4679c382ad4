"""One HTTPS download from the HTTPS test server on loopback (the device
tests' server: Python's TLS over OpenSSL, a certificate of a test CA), with
the build's https_probe (libcurl linked exactly like the tool, its default
verification). A cross build's probe runs under qemu-arm-static.

    python3 bench/fetch/https.py BUILD_DIR [SIZE_MIB]   (as root)

The probe runs in private mount and PID namespaces where a tmpfs covers the
CA bundle's directory and holds only the test CA. Prints the TLS library,
the size, the wall time of the probe's run and the rate.
"""
import os
import shlex
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [os.path.join(top, "tests", "integration", "lib"), os.path.join(top, "tests", "device")]

from isolation import run_isolated  # noqa: E402
from tls_fixture import Certificates, HttpsServer, built_in_bundle  # noqa: E402


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: https.py BUILD_DIR [SIZE_MIB]")
    build = os.path.abspath(sys.argv[1])
    size = int(sys.argv[2]) * 1024 * 1024 if len(sys.argv) == 3 else 64 * 1024 * 1024
    probe = os.path.join(build, "tests", "device", "https_probe")
    kind = subprocess.run(["file", "-b", probe], capture_output=True, text=True, check=True).stdout
    emulator = ["qemu-arm-static"] if "ARM" in kind else []
    work = os.path.join(build, "bench-https")
    os.makedirs(work, exist_ok=True)
    certs = Certificates(work)
    try:
        bundle = built_in_bundle(emulator, probe)
        ssl = [line.split(" ", 1)[1] for line in
               subprocess.run(emulator + [probe, "--build"], capture_output=True, text=True,
                              check=True).stdout.splitlines() if line.startswith("ssl ")]
        payload = os.urandom(size)
        cert, key = certs.server("bench")
        with HttpsServer(cert, key, payload) as server:
            setup = "cp %s %s" % (shlex.quote(certs.path("ca.pem")), shlex.quote(bundle))
            start = time.monotonic()
            r = run_isolated(emulator + [probe, server.url(), "/tmp/Program.bin"], setup=setup,
                             tmpfs=("/tmp", "/var", os.path.dirname(bundle)), timeout=600)
            took = time.monotonic() - start
        if r.returncode != 0 or ("bytes %d\n" % size) not in r.stdout:
            sys.exit("download failed (%d): %s%s" % (r.returncode, r.stdout, r.stderr))
        print("%s%s: %d MiB over HTTPS in %.2f s (%.1f MiB/s)" % (
            " ".join(ssl), " under qemu-arm-static" if emulator else "", size >> 20, took,
            size / took / (1 << 20)))
    finally:
        certs.remove()


if __name__ == "__main__":
    main()
