"""Update packages for the tests, well-formed or deliberately broken.

Layout: version record (256 bytes), compatibility list (1792), sub-image
count at 2048, 144-byte entries from 2052, payload from 4096. The payload
CRC is CRC-32/MPEG-2 over everything from 4096, written as a signed decimal.
"""
import struct

HEAD_SIZE = 4096
TOOL_INDEX = 8


def _table():
    table = []
    for i in range(256):
        c = i << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
        table.append(c & 0xFFFFFFFF)
    return table


_TABLE = _table()


def crc_mpeg2(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ _TABLE[(b ^ (crc >> 24)) & 0xFF]
    return crc


def signed_text(crc):
    return str(crc - (1 << 32) if crc & 0x80000000 else crc)


def entry(name, length, offset, flash=0):
    return name.encode().ljust(128, b"\0")[:128] + struct.pack("<IIII", length, offset, flash, 0)


def package_bytes(payload=b"", tool=None, count=None, compat="Unknown$NVR8", head=None, crc_text=None,
                  entries=None, raw_head=None, raw_compat=None):
    """The bytes of a package. head/compat are texts (NUL added); raw_head and
    raw_compat are the field bytes as they stand (no NUL added)."""
    body = bytes(payload)
    table = {}
    if tool is not None:
        table[TOOL_INDEX] = entry("update", len(tool), HEAD_SIZE + len(body))
        body += tool
    for index, value in (entries or {}).items():
        table[index] = value
    if count is None:
        count = max(list(table) + [4]) + 1
    crc = crc_text if crc_text is not None else signed_text(crc_mpeg2(body))
    if raw_head is None:
        text = head if head is not None else "INNER2$x$A1001P02$%s$" % crc
        raw_head = text.encode().ljust(256, b"\0")
    if raw_compat is None:
        raw_compat = compat.encode().ljust(1792, b"\0")
    rows = b"".join(table.get(i, b"\0" * 144) for i in range(min(count, 14)))
    start = raw_head[:256] + raw_compat[:1792] + struct.pack("<I", count) + rows
    return start.ljust(HEAD_SIZE, b"\0") + body


def build_package(path, **kw):
    data = package_bytes(**kw)
    with open(path, "wb") as f:
        f.write(data)
    return data
