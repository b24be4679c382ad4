#!/usr/bin/python3
"""A rollout to a fleet of recorders over flaky links (run by run.sh, inside
the fetch tests' isolation, as root).

One nginx on loopback serves the package; the cutting proxy (cut_proxy.py)
stands in front of it; N recorders at once, each the real executable in its
own PID and mount namespaces with private /tmp, /var and /program
(device.py), run `update -mycloud URL all -check`. A rollout runs without
cuts first, then once for each cut kind asked for. For each it reports the
devices' statuses, the rollout's wall time and the per-device median and
maximum, the body bytes the devices received over N times the package
(1.00 is the least possible), the Range requests and whether each started
at the bytes that device already held, and whether any device's package
differs from the one served. The goal for a kind: every device ends 0, the
bytes ratio stays at most 1.02, and the wall time stays within twice the
run without cuts plus one 30-second stall limit for each cut the most cut
device met (stalls only: a FIN or an RST costs no wait).
"""
import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
NS_INIT = os.path.join(TOP, "tests", "integration", "fetch", "ns_init.py")
WWW = "/tmp/www"
NGINX_DIR = "/tmp/nginx"
NGINX_PORT = 8800
PROXY_PORT = 8801
STALL_LIMIT = 30.0

NGINX_CONF = """worker_processes 2;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log;
user root;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path %(dir)s/body;
    proxy_temp_path %(dir)s/proxy;
    fastcgi_temp_path %(dir)s/fastcgi;
    uwsgi_temp_path %(dir)s/uwsgi;
    scgi_temp_path %(dir)s/scgi;
    server {
        listen 127.0.0.1:%(port)d;
        root %(www)s;
        # /dN/NAME is NAME for device N, so that the proxy tells devices apart.
        location / { rewrite ^/d[0-9]+/(.*)$ /$1 break; }
    }
}
"""


def make_package(mkpkg, size_mib):
    os.makedirs(WWW, exist_ok=True)
    rng = random.Random(7)
    image = "/tmp/program.img"
    with open(image, "wb") as f:
        f.write(rng.randbytes(size_mib * 1024 * 1024 - 4096))
    path = os.path.join(WWW, "pkg.bin")
    subprocess.run([mkpkg, "create", "-o", path, "--inner", "FLEET1", "--pub", "A1001P02", "--compat", "Unknown",
                    "--program", image], check=True, stdout=subprocess.DEVNULL)
    os.unlink(image)
    with open(path, "rb") as f:
        data = f.read()
    return len(data), hashlib.sha256(data).hexdigest()


def start_nginx():
    os.makedirs(NGINX_DIR, exist_ok=True)
    conf = os.path.join(NGINX_DIR, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF % {"dir": NGINX_DIR, "port": NGINX_PORT, "www": WWW})
    subprocess.run(["nginx", "-c", conf, "-p", NGINX_DIR, "-e", os.path.join(NGINX_DIR, "error.log")], check=True)
    wait_port(NGINX_PORT)


def wait_port(port):
    import socket
    until = time.monotonic() + 20
    while time.monotonic() < until:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise SystemExit("nothing listens on port %d" % port)


def rollout(tool, n, kind, fraction, seed, size, digest):
    log = "/tmp/proxy-%s.log" % kind
    if os.path.exists(log):
        os.unlink(log)
    proxy = subprocess.Popen([sys.executable, os.path.join(HERE, "cut_proxy.py"), "--listen", str(PROXY_PORT),
                              "--upstream", str(NGINX_PORT), "--fraction", str(fraction), "--kind", kind,
                              "--log", log, "--seed", str(seed)], stdout=subprocess.PIPE)
    proxy.stdout.readline()
    start = time.monotonic()
    devices = []
    for i in range(n):
        url = "http://127.0.0.1:%d/d%d/pkg.bin" % (PROXY_PORT, i)
        devices.append(subprocess.Popen(["unshare", "--pid", "--mount", "--fork", "--mount-proc", sys.executable,
                                         NS_INIT, sys.executable, os.path.join(HERE, "device.py"), tool, url,
                                         digest], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL))
    results = []
    for d in devices:
        line = d.communicate()[0].decode(errors="replace").strip().splitlines()
        results.append(json.loads(line[-1]) if line else {"status": "no report", "wall": 0, "same": None})
    wall = time.monotonic() - start
    proxy.terminate()
    proxy.wait()
    conns = collections.defaultdict(list)
    with open(log) as f:
        for line in f:
            path, first, cut, body = line.split()[:4]
            conns[path].append((int(first), cut, int(body)))
    ranges = sum(1 for c in conns.values() for first, _, _ in c if first > 0)
    misplaced = 0
    for c in conns.values():
        held = 0
        for first, _, body in c:
            misplaced += first != held
            held += body
    cuts = [sum(1 for _, cut, _ in c if cut != "-") for c in conns.values()]
    received = sum(body for c in conns.values() for _, _, body in c)
    walls = [r["wall"] for r in results]
    return {
        "kind": kind,
        "statuses": collections.Counter(str(r["status"]) for r in results),
        "wall": wall,
        "median": statistics.median(walls),
        "max": max(walls),
        "ratio": received / (n * size),
        "ranges": ranges,
        "misplaced": misplaced,
        "cuts": sum(cuts),
        "most_cuts": max(cuts) if cuts else 0,
        "differ": sum(1 for r in results if r["same"] is not True),
        "failures": [r.get("tail", "") for r in results if r.get("tail")][:2],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--devices", type=int, default=50)
    parser.add_argument("--size", type=int, default=16, help="package size in MiB")
    parser.add_argument("--fraction", type=float, default=0.2)
    parser.add_argument("--kinds", default="stall,close,reset")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    tool = os.path.join(args.build, "update")
    mkpkg = os.path.join(args.build, "tools", "mkpkg", "mkpkg")
    size, digest = make_package(mkpkg, args.size)
    start_nginx()
    print("fleet: %d devices, a %d-byte package, %d %% of the connections cut" %
          (args.devices, size, round(args.fraction * 100)))
    runs = [rollout(tool, args.devices, "none", 0, args.seed, size, digest)]
    for kind in args.kinds.split(","):
        runs.append(rollout(tool, args.devices, kind, args.fraction, args.seed, size, digest))
    base = runs[0]["wall"]
    met_all = True
    print("%-6s %-18s %8s %8s %8s %6s %7s %9s %5s %6s %s" % ("cut", "statuses", "wall s", "median", "max", "ratio",
                                                             "ranges", "misplaced", "cuts", "differ", "goal"))
    for r in runs:
        bound = 2 * base + (STALL_LIMIT * r["most_cuts"] if r["kind"] == "stall" else 0)
        met = (r["statuses"] == {"0": args.devices} and r["ratio"] <= 1.02 and r["wall"] <= bound and
               r["misplaced"] == 0 and r["differ"] == 0)
        met_all &= met
        statuses = ",".join("%s:%d" % kv for kv in sorted(r["statuses"].items()))
        print("%-6s %-18s %8.1f %8.1f %8.1f %6.3f %7d %9d %5d %6d %s (wall bound %.1f s)" %
              (r["kind"], statuses, r["wall"], r["median"], r["max"], r["ratio"], r["ranges"], r["misplaced"],
               r["cuts"], r["differ"], "met" if met else "MISSED", bound))
        for tail in r["failures"]:
            print("  a failed device's last lines:\n    " + tail.replace("\n", "\n    "))
    shutil.rmtree(WWW, ignore_errors=True)
    if os.environ.get("FLEET_SHOW_LOGS"):
        for kind in ["none"] + args.kinds.split(","):
            with open("/tmp/proxy-%s.log" % kind) as f:
                print("proxy log, %s:\n%s" % (kind, f.read()))
    return 0 if met_all else 1


if __name__ == "__main__":
    sys.exit(main())
