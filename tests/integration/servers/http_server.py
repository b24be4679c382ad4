#!/usr/bin/python3
"""HTTP(S) test server for the package download.

Listens on 127.0.0.1 only, honours "Range: bytes=N-" requests and follows a
script chosen by the request path. Every request is logged, one line each:
"GET <path> range=<Range header or ->". With --times FILE, the arrival of
each request is also written there ("<epoch seconds> <path>"), for the
download benchmark.

  /files/NAME          ROOT/NAME, with ranges
  /stall/N/NAME        first plain request: announce the whole file, send N
                       bytes, then go silent for HOLD seconds; later: /files
  /stallstart/NAME     announce the whole file, send nothing for HOLD seconds
  /stalls/A,B,.../NAME the K-th request of this path answers its range (or the
                       whole file) but sends only up to offset K of the list,
                       then goes silent for HOLD seconds; later: /files
  /trickle/N/S/NAME    as /stall/N/NAME, but a later request with a range gets
                       64 bytes a second for S seconds, then the rest at once
  /cut/PLAN/NAME       the n-th request of this path (a range honoured) follows
                       the n-th step of PLAN, a comma-separated list; after the
                       last, /files. Steps: close@K or reset@K (announce the
                       rest, send up to byte K of the file, then a FIN or an
                       RST), stall@K (the same, then silent for HOLD seconds),
                       empty (the headers, then silent for HOLD seconds),
                       nothing (close at once, no answer), ok (/files)
  /redirect/K/NAME     K redirects (302) before /files/NAME
  /notfound            404 with a long page (20000 bytes, announced)
  /nolength/NAME       the file without Content-Length, end by closing
  /sized/N             N bytes, announced
A query ("?...") is logged with the path and picks nothing.
"""
import argparse
import fcntl
import os
import socket
import struct
import ssl
import sys
import termios
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOG_LOCK = threading.Lock()
STALLED = set()
STALLED_LOCK = threading.Lock()
CUT_COUNTS = {}
ASKED = {}


def log_request(line, path):
    arrived = time.time()
    with LOG_LOCK:
        with open(ARGS.log, "a") as f:
            f.write(line + "\n")
        if ARGS.times:
            with open(ARGS.times, "a") as f:
                f.write("%.6f %s\n" % (arrived, path))


def unacked(sock):
    """Bytes sent on sock that the peer has not acknowledged yet."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]


def parse_range(header, total):
    if not header or not header.startswith("bytes="):
        return None
    first, _, last = header[len("bytes="):].partition("-")
    start = int(first)
    end = int(last) if last else total - 1
    return start, min(end, total - 1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, status, body, length=True, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, name):
        path = os.path.join(ARGS.root, name)
        total = os.path.getsize(path)
        wanted = parse_range(self.headers.get("Range"), total)
        start, end = wanted if wanted else (0, total - 1)
        if start >= total:
            self.send_body(416, b"", extra=[("Content-Range", "bytes */%d" % total)])
            return
        self.send_response(206 if wanted else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(end - start + 1))
        if wanted:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, total))
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)

    def stall(self, name, after):
        path = os.path.join(ARGS.root, name)
        total = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(total))
        self.end_headers()
        with open(path, "rb") as f:
            self.wfile.write(f.read(after))
        self.wfile.flush()
        time.sleep(ARGS.hold)

    def send_part(self, name, until):
        """Answers the range asked for (or the whole file) as if in full, but
        sends only the bytes before offset until (none when until is None)."""
        path = os.path.join(ARGS.root, name)
        total = os.path.getsize(path)
        wanted = parse_range(self.headers.get("Range"), total)
        start, end = wanted if wanted else (0, total - 1)
        self.send_response(206 if wanted else 200)
        self.send_header("Content-Length", str(end - start + 1))
        if wanted:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, total))
        self.end_headers()
        if until is not None:
            with open(path, "rb") as f:
                f.seek(start)
                self.wfile.write(f.read(max(0, until - start)))
        self.wfile.flush()

    def stall_at(self, name, until):
        self.send_part(name, until)
        time.sleep(ARGS.hold)

    def trickle(self, name, seconds):
        path = os.path.join(ARGS.root, name)
        total = os.path.getsize(path)
        start, end = parse_range(self.headers.get("Range"), total)
        self.send_response(206)
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, total))
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            until = time.monotonic() + seconds
            while time.monotonic() < until:
                self.wfile.write(f.read(64))
                self.wfile.flush()
                time.sleep(1)
            self.wfile.write(f.read(end + 1 - f.tell()))

    def cut(self, plan, name):
        with STALLED_LOCK:
            n = CUT_COUNTS.get(self.path, 0)
            CUT_COUNTS[self.path] = n + 1
        steps = plan.split(",")
        step = steps[n] if n < len(steps) else "ok"
        kind, _, at = step.partition("@")
        if kind == "ok":
            self.send_file(name)
            return
        if kind == "nothing":
            self.close_connection = True
            return
        self.send_part(name, None if kind == "empty" else int(at))
        if kind in ("stall", "empty"):
            time.sleep(ARGS.hold)
        elif kind == "reset":
            # Once the peer holds every byte sent, a close with a zero linger
            # sends a reset and no FIN.
            until = time.monotonic() + 10
            while time.monotonic() < until and unacked(self.connection) > 0:
                time.sleep(0.01)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
        self.close_connection = True

    def first_plain_request(self):
        """True for the first request of this path without a range."""
        with STALLED_LOCK:
            first = self.path not in STALLED and self.headers.get("Range") is None
            STALLED.add(self.path)
        return first

    def do_GET(self):
        log_request("GET %s range=%s" % (self.path, self.headers.get("Range") or "-"), self.path)
        parts = self.path.partition("?")[0].strip("/").split("/")
        kind = parts[0]
        if kind == "files" and len(parts) == 2:
            self.send_file(parts[1])
        elif kind == "stall" and len(parts) == 3:
            if self.first_plain_request():
                self.stall(parts[2], int(parts[1]))
            else:
                self.send_file(parts[2])
        elif kind == "trickle" and len(parts) == 4:
            if self.first_plain_request():
                self.stall(parts[3], int(parts[1]))
            elif self.headers.get("Range"):
                self.trickle(parts[3], float(parts[2]))
            else:
                self.send_file(parts[3])
        elif kind == "cut" and len(parts) == 3:
            self.cut(parts[1], parts[2])
        elif kind == "stalls" and len(parts) == 3:
            with STALLED_LOCK:
                nth = ASKED.get(self.path, 0)
                ASKED[self.path] = nth + 1
            offsets = [int(n) for n in parts[1].split(",")]
            if nth < len(offsets):
                self.stall_at(parts[2], offsets[nth])
            else:
                self.send_file(parts[2])
        elif kind == "stallstart" and len(parts) == 2:
            self.stall(parts[1], 0)
        elif kind == "redirect" and len(parts) == 3:
            hops = int(parts[1])
            target = "/files/%s" % parts[2] if hops <= 1 else "/redirect/%d/%s" % (hops - 1, parts[2])
            self.send_body(302, b"moved", extra=[("Location", target)])
        elif kind == "notfound":
            self.send_body(404, b"<html>not found</html>" + b" " * 20000)
        elif kind == "nolength" and len(parts) == 2:
            with open(os.path.join(ARGS.root, parts[1]), "rb") as f:
                self.send_body(200, f.read(), length=False)
        elif kind == "sized" and len(parts) == 2:
            self.send_body(200, b"s" * int(parts[1]))
        else:
            self.send_body(400, b"bad script path")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--hold", type=float, default=40.0, help="seconds a stall lasts")
    parser.add_argument("--times", help="also write each request's arrival time here")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    ARGS = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler)
    server.daemon_threads = True
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
