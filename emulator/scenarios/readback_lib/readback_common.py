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
OOB_DIFFER = re.compile(r"read back (\S+): (\d+) OOB bytes differ, the first in the spare area of the page at "
                        r"offset 0x([0-9a-f]+) \(free byte (\d+)\)\n")
OOB_EQUAL = re.compile(r"read back (\S+): (\d+) free OOB bytes as written\n")
# nandsim's spare area: 64 bytes a page, of which its ECC (software Hamming)
# leaves 38 free for the writer (bytes 2 to 39).
PAGE, SPARE, OOB_FREE = 2048, 64, 38


def differs(r):
    """(device, bytes, offset) of every read-back that found differences, in log order."""
    return [(m.group(1), int(m.group(2)), int(m.group(3), 16)) for m in DIFFER.finditer(r.log or "")]


def equals(r):
    """(device, bytes) of every read-back that found the partition as meant."""
    return [(m.group(1), int(m.group(2))) for m in EQUAL.finditer(r.log or "")]


def oob_differs(r):
    """(device, bytes, page offset, free byte) of every read-back whose spare areas differ, in log order."""
    return [(m.group(1), int(m.group(2)), int(m.group(3), 16), int(m.group(4))) for m in OOB_DIFFER.finditer(r.log or "")]


def oob_equals(r):
    """(device, free spare bytes) of every read-back that found the spare areas as meant."""
    return [(m.group(1), int(m.group(2))) for m in OOB_EQUAL.finditer(r.log or "")]


def oob_dropped(image):
    """(count, page offset, free byte) of what differs when a writer left out the spare areas of an
    image of records (a page and its spare area each) on a partition without bad blocks: every
    free spare byte the image placed that is not 0xFF."""
    diff = []
    for n, at in enumerate(range(0, len(image), PAGE + SPARE)):
        spare = image[at + PAGE:at + PAGE + OOB_FREE]
        diff += [(n * PAGE, i) for i, b in enumerate(spare) if b != 0xFF]
    return (len(diff),) + diff[0]


def mismatch(image, at, written):
    """Bytes that differ and the first of them when image should lie at offset at and written does."""
    diff = [i for i in range(len(image)) if i >= len(written) or image[i] != written[i]]
    return len(diff), at + diff[0]


def short_write(image, keep):
    """What a writer that stops after keep bytes leaves on erased flash: the rest reads 0xFF."""
    return image[:keep] + b"\xff" * (len(image) - keep)


def flipped(image, at):
    return image[:at] + bytes([image[at] ^ 0xFF]) + image[at + 1:]


def expect_failed_run(r, dev, count, first, status=255, oob_byte=None):
    """Every attempt's read-back of dev found count bytes differing from first on, and the run
    failed: no success text, progress 101, no update record. With oob_byte the bytes are free
    spare bytes (first: the page that holds the first of them, oob_byte its place among them)
    and the pages themselves read back as written."""
    r.expect_status(status)
    if oob_byte is None:
        r.expect_equal("read-backs that differ", differs(r), [(dev, count, first)] * ATTEMPTS)
    else:
        r.expect_equal("spare areas that differ", oob_differs(r), [(dev, count, first, oob_byte)] * ATTEMPTS)
        r.expect_equal("pages that differ", [d for d in differs(r) if d[0] == dev], [])
    r.expect(not any(d == dev for d, _ in equals(r)), "no read-back of %s found it as written" % dev)
    r.expect("success" not in r.console, "nothing reported as successful: %r" % r.console[-600:])
    r.expect_equal("progress file", fc.progress(r), "101")
    r.expect(r.file("/var/runtime/log/update_record.log") is None, "no update record")


# Writer faults of one attempt only, which the retry overcomes: the partition
# they hit, nandwrite's mode there (-o: a yaffs2 root's program area), the
# fault request and what the first read-back must find.
RETRIES = {
    "flip-byte": dict(part="mtd4", mode="-p", fault="once flip-byte 4321",
                      found=differs, first=lambda: [("/dev/mtd4", 1, 4321)]),
    "drop-oob": dict(part="mtd5", mode="-o", fault="once on /dev/mtd5 drop-oob",
                     found=oob_differs, first=lambda: [("/dev/mtd5",) + oob_dropped(fc.IMAGES["program"][1])]),
}
# Blocks of the partitions a whole update writes (all good): each is read back whole.
BLOCKS = {"mtd4": 64, "mtd5": 778, "mtd6": 63}


def define_retry(names, fault):
    """A whole update in which the writer makes this RETRIES fault on its first call for the partition."""
    row = RETRIES[fault]
    fc.define_update_all(names, {})
    names["SCRIPT"] = "emu_fault nandwrite '%s'\n" % row["fault"] + names["SCRIPT"]
    names["check"] = lambda r: expect_retried(r, row)


def expect_retried(r, row):
    """The first read-back of the partition found the fault, the partition was erased and written
    again, the second read-back found it as written and the whole update succeeded; both attempts
    are in the log."""
    dev = "/dev/" + row["part"]
    B = fc.BLOCK
    r.expect_status(0)
    r.expect_equal("read-backs that differ", row["found"](r), row["first"]())
    r.expect_equal("read-backs that differ otherwise", [d for d in differs(r) + oob_differs(r)
                                                        if d not in row["first"]()], [])
    # Whole partitions of good blocks; the spare areas of the program area too.
    r.expect_equal("read-backs as written", equals(r), [("/dev/" + p, n * B) for p, n in sorted(BLOCKS.items())])
    r.expect_equal("spare areas as written", oob_equals(r),
                   [("/dev/" + p, BLOCKS[p] * (B // PAGE) * OOB_FREE) for p in ("mtd5", "mtd6")])
    write = "nandwrite %s %s" % (row["mode"], dev)
    fc.expect_log_in_order(r, ["/tmp/busybox flash_eraseall " + dev, write, "differ, the first",
                              "NAND flash write failed[0].\n", "/tmp/busybox flash_eraseall " + dev, write,
                              "read back %s: %d bytes as written" % (dev, BLOCKS[row["part"]] * B),
                              "Write flash over.\n",
                              "update All.bin: read back %d bytes in " % ((sum(BLOCKS.values()) + BLOCKS[row["part"]]) * B),
                              "update all success!"])
    r.expect_equal("nandwrite calls", len(r.calls_of("nandwrite")), 4)
    r.expect_equal("progress file", fc.progress(r), "100")
    fc.expect_partitions(r, fc.WRITTEN_BY_ALL)
    fc.expect_reboots(r, 1)
