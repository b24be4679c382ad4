#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 in front of a web server that cuts a share of
the connections part-way through the answer, as a home or mobile link does.

  cut_proxy.py --listen PORT --upstream PORT --fraction F --kind KIND
               --log FILE [--seed N]

KIND is stall (the answer stops and the connection stays open, silent),
close (a FIN), reset (an RST) or none. A cut connection ends after a point
drawn between 5 % and 95 % of its body. Every connection is logged when it
ends, one line each:

  PATH RANGE_START CUT BODY_BYTES BEGAN ENDED

(RANGE_START 0 for a request without a range; CUT the kind or "-"; the
times in seconds since the epoch), so a
benchmark can check each device's Range requests against the bytes it got.
"""
import argparse
import asyncio
import fcntl
import random
import re
import signal
import socket
import struct
import termios
import time

ARGS = None
RNG = None
LOG = None


def unacked(sock):
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]


async def read_head(reader):
    """Everything up to and including the blank line that ends a header."""
    data = await reader.readuntil(b"\r\n\r\n")
    return data


async def handle(client_r, client_w):
    up_r = up_w = None
    path, start, cut, body = "?", 0, "-", 0
    began = time.time()
    try:
        request = await read_head(client_r)
        first = request.split(b"\r\n", 1)[0].decode(errors="replace").split(" ")
        path = first[1] if len(first) > 1 else "?"
        found = re.search(rb"\r\nRange: *bytes=(\d+)-", request, re.IGNORECASE)
        start = int(found.group(1)) if found else 0
        up_r, up_w = await asyncio.open_connection("127.0.0.1", ARGS.upstream)
        up_w.write(request)
        await up_w.drain()
        head = await read_head(up_r)
        client_w.write(head)
        length = re.search(rb"\r\nContent-Length: *(\d+)", head, re.IGNORECASE)
        length = int(length.group(1)) if length else 0
        stop = None
        if ARGS.kind != "none" and length > 0 and RNG.random() < ARGS.fraction:
            stop = int(length * RNG.uniform(0.05, 0.95))
            cut = ARGS.kind
        while body < length:
            want = min(1 << 16, length - body)
            if stop is not None:
                want = min(want, stop - body)
                if want == 0:
                    break
            chunk = await up_r.read(want)
            if not chunk:
                break
            client_w.write(chunk)
            body += len(chunk)
            await client_w.drain()
        if stop is not None:
            sock = client_w.get_extra_info("socket")
            if cut == "stall":
                # Silent until the device gives up and closes.
                while await client_r.read(4096):
                    pass
            elif cut == "reset":
                for _ in range(1000):
                    if unacked(sock) == 0:
                        break
                    await asyncio.sleep(0.01)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                client_w.transport.abort()
                return
    except (asyncio.IncompleteReadError, ConnectionError, OSError):
        pass
    finally:
        LOG.write("%s %d %s %d %.3f %.3f\n" % (path, start, cut, body, began, time.time()))
        LOG.flush()
        for w in (up_w, client_w):
            if w is not None:
                try:
                    w.close()
                except OSError:
                    pass


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", ARGS.listen, backlog=256)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    print("ready", flush=True)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--fraction", type=float, default=0.2)
    parser.add_argument("--kind", choices=("none", "stall", "close", "reset"), default="none")
    parser.add_argument("--log", required=True)
    parser.add_argument("--seed", type=int, default=1)
    ARGS = parser.parse_args()
    RNG = random.Random(ARGS.seed)
    LOG = open(ARGS.log, "a")
    asyncio.run(main())
