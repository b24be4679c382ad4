"""What the read-back scenarios share: a writer stand-in told to misbehave
while it still exits 0, and the checks that the tool's read-back of the
partition caught it (the offset logged, every attempt a failure, the run
failed as a failed write fails it) or, for a fault of one attempt only, that
the retry wrote the partition and the run succeeded."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fault_lib"))
import fault_common as fc  # noqa: E402

ATTEMPTS = 10
DIFFER = re.compile(r"read back (\S+): (\d+) bytes differ, the first at offset 0x([0-9a-f]+)\n")
EQUAL = re.compile(r"read back (\S+): (\d+) bytes as written in \d+\.\d{3} s\n")


def differs(r):
    """(device, bytes, offset) of every read-back that found differences, in log order."""
    return [(m.group(1), int(m.group(2)), int(m.group(3), 16)) for m in DIFFER.finditer(r.log or "")]


def equals(r):
    """(device, bytes) of every read-back that found the partition as meant."""
    return [(m.group(1), int(m.group(2))) for m in EQUAL.finditer(r.log or "")]


def mismatch(image, at, written):
    """Bytes that differ and the first of them when image should lie at offset at and written does."""
    diff = [i for i in range(len(image)) if i >= len(written) or image[i] != written[i]]
    return len(diff), at + diff[0]


def short_write(image, keep):
    """What a writer that stops after keep bytes leaves on erased flash: the rest reads 0xFF."""
    return image[:keep] + b"\xff" * (len(image) - keep)


def flipped(image, at):
    return image[:at] + bytes([image[at] ^ 0xFF]) + image[at + 1:]


def expect_failed_run(r, dev, count, first, status=255):
    """Every attempt's read-back of dev found count bytes differing from first on, and the run
    failed: no success text, progress 101, no update record."""
    r.expect_status(status)
    r.expect_equal("read-backs that differ", differs(r), [(dev, count, first)] * ATTEMPTS)
    r.expect(not any(d == dev for d, _ in equals(r)), "no read-back of %s found it as written" % dev)
    r.expect("success" not in r.console, "nothing reported as successful: %r" % r.console[-600:])
    r.expect_equal("progress file", fc.progress(r), "101")
    r.expect(r.file("/var/runtime/log/update_record.log") is None, "no update record")
