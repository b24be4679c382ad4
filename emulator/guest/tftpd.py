#!/usr/bin/env python3
"""A small read-only TFTP server for the emulator's guest (RFC 1350 with the
blksize and tsize options of RFC 2348/2349). Serves files below --root on
--bind:--port; one thread per transfer. Writes --ready once it listens."""
import argparse
import os
import errno
import socket
import time
import struct
import sys
import threading

RRQ, WRQ, DATA, ACK, ERROR, OACK = 1, 2, 3, 4, 5, 6
TIMEOUT = 1.0
RETRIES = 5


def error_packet(code, text):
    return struct.pack("!HH", ERROR, code) + text.encode() + b"\0"


def parse_request(packet):
    fields = packet[2:].split(b"\0")
    name, mode = fields[0].decode("latin-1"), fields[1].decode("latin-1").lower()
    options = {}
    for i in range(2, len(fields) - 1, 2):
        if fields[i]:
            options[fields[i].decode("latin-1").lower()] = fields[i + 1].decode("latin-1")
    return name, mode, options


def send_until_ack(sock, packet, block):
    for _ in range(RETRIES):
        sock.send(packet)
        try:
            while True:
                reply = sock.recv(65536)
                if len(reply) >= 4:
                    op, got = struct.unpack("!HH", reply[:4])
                    if op == ACK and got == block:
                        return True
                    if op == ERROR:
                        return False
        except socket.timeout:
            continue
    return False


def serve(root, packet, client, bind):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((bind, 0))
    sock.connect(client)
    sock.settimeout(TIMEOUT)
    try:
        name, mode, options = parse_request(packet)
        path = os.path.realpath(os.path.join(root, name.lstrip("/")))
        if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
            sock.send(error_packet(1, "File not found"))
            print("tftpd: %s: not found" % name, flush=True)
            return
        size = os.path.getsize(path)
        blksize = 512
        accepted = {}
        if "blksize" in options:
            blksize = max(8, min(65464, int(options["blksize"])))
            accepted["blksize"] = str(blksize)
        if "tsize" in options:
            accepted["tsize"] = str(size)
        with open(path, "rb") as f:
            if accepted:
                oack = struct.pack("!H", OACK) + b"".join(
                    k.encode() + b"\0" + v.encode() + b"\0" for k, v in accepted.items())
                if not send_until_ack(sock, oack, 0):
                    return
            block = 1
            while True:
                chunk = f.read(blksize)
                if not send_until_ack(sock, struct.pack("!HH", DATA, block & 0xFFFF) + chunk, block & 0xFFFF):
                    print("tftpd: %s: transfer aborted at block %d" % (name, block), flush=True)
                    return
                if len(chunk) < blksize:
                    break
                block += 1
        print("tftpd: sent %s (%d bytes, %s mode, block size %d)" % (name, size, mode, blksize), flush=True)
    finally:
        sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=69)
    parser.add_argument("--ready")
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # A server of the scenario before may still be on its way out.
    for attempt in range(100):
        try:
            sock.bind((args.bind, args.port))
            break
        except OSError as e:
            if e.errno != errno.EADDRINUSE or attempt == 99:
                raise
            time.sleep(0.1)
    if args.ready:
        open(args.ready, "w").close()
    print("tftpd: serving %s on %s:%d" % (args.root, args.bind, args.port), flush=True)
    while True:
        packet, client = sock.recvfrom(65536)
        if len(packet) < 4:
            continue
        op = struct.unpack("!H", packet[:2])[0]
        if op == RRQ:
            threading.Thread(target=serve, args=(args.root, packet, client, args.bind), daemon=True).start()
        elif op == WRQ:
            sock.sendto(error_packet(2, "Read-only server"), client)


if __name__ == "__main__":
    sys.exit(main())
