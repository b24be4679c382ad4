"""What the scenarios of the eMMC board (profile 11) and the NOR board
(profile 4) share: the boards' partitions as the emulator lays them out,
the guest lines that set a board up, and readers of what it left."""
import os
import random

# eMMC board: the card's partitions under the profile's device names, at the
# offsets and sizes of the board's layout; program and web control hold ext4.
EMMC_BOARD = 11
EMMC_CARD_SIZE = 0x10000000
EMMC_PARTS = [  # (device, offset, size, file system)
    ("/dev/mmcblk0p1", 0x0, 0xc0000, "raw"),           # uboot
    ("/dev/mmcblk0p3", 0xc0000, 0x80000, "raw"),       # env
    ("/dev/mmcblk0p6", 0x2c0000, 0xa00000, "raw"),     # config
    ("/dev/mmcblk0p7", 0xcc0000, 0x800000, "raw"),     # kernel
    ("/dev/mmcblk0p8", 0x14c0000, 0xd5e0000, "ext4"),  # program
    ("/dev/mmcblk0p9", 0xeac0000, 0x800000, "ext4"),   # ActiveX
    ("/dev/mmcblk0p12", 0xf2c0000, 0x80000, "raw"),    # backenv
]
EMMC_DEV = {"uboot": "/dev/mmcblk0p1", "kernel": "/dev/mmcblk0p7", "program": "/dev/mmcblk0p8",
            "activex": "/dev/mmcblk0p9", "config": "/dev/mmcblk0p6"}

# NOR board: an 8 MiB chip of 64 KiB erase blocks (mtd0) and the layout's
# partitions as mtd1 to mtd5.
NOR_BOARD = 4
NOR_CHIP = 8 << 20
NOR_ERASE = 64 * 1024
NOR_PARTS = [("uboot", 0x0, 0x40000), ("env", 0x40000, 0x10000), ("config", 0x50000, 0x60000),
             ("kernel", 0xb0000, 0x150000), ("program", 0x200000, 0x600000)]


def part_of(dev):
    return next(p for p in EMMC_PARTS if p[0] == dev)


def emmc_old(seed):
    """Distinct old contents for every partition of the card: its first 3 MiB (the whole of a
    smaller one), so that a write elsewhere, a shorter or longer one, or none, all show."""
    rnd = random.Random(seed)
    return {dev: rnd.randbytes(min(size, 3 << 20)) for dev, _, size, _ in EMMC_PARTS}


def emmc_setup(old):
    """Guest lines: the eMMC board with its old contents (INPUTS from emmc_inputs)."""
    parts = " ".join("%s:%d:%d:%s" % p for p in EMMC_PARTS)
    lines = ["emu_board_emmc %d %d %s || echo 'eMMC board set-up failed' >&2" % (EMMC_BOARD, EMMC_CARD_SIZE, parts)]
    for dev, offset, _, _ in EMMC_PARTS:
        if dev in old:
            lines.append('emu_card_load %d "$EMU_CASE/old-%s"' % (offset, os.path.basename(dev)))
    return "\n".join(lines) + "\n"


def emmc_inputs(old):
    return {"old-" + os.path.basename(dev): data for dev, data in old.items()}


def nor_setup():
    parts = " ".join("%s:%d:%d" % p for p in NOR_PARTS)
    return "emu_board_nor %d %d %d %s || echo 'NOR board set-up failed' >&2\n" % (
        NOR_BOARD, NOR_CHIP // 1024, NOR_ERASE // 1024, parts)


class Card:
    """The card as the run left it, from emu_card_dump (zeros where nothing was written)."""

    def __init__(self, r):
        self.extents = []
        with open(os.path.join(r.dir, "card.extents")) as f:
            for line in f:
                offset, length = (int(x) for x in line.split())
                self.extents.append((offset, length))
        with open(os.path.join(r.dir, "card.data"), "rb") as f:
            self.data = f.read()

    def read(self, offset, length):
        out = bytearray(length)
        at = 0
        for start, size in self.extents:
            lo, hi = max(start, offset), min(start + size, offset + length)
            if lo < hi:
                out[lo - offset:hi - offset] = self.data[at + lo - start:at + hi - start]
            at += size
        return bytes(out)

    def written(self):
        """(offset, bytes) of every extent that holds anything but zeros."""
        at = 0
        for start, size in self.extents:
            chunk = self.data[at:at + size]
            at += size
            if chunk.strip(b"\0"):
                yield start, chunk


def expect_card(r, want):
    """The whole card: each partition holds exactly want[device] from its start and zeros after
    it, and nothing outside the partitions was written."""
    try:
        card = Card(r)
    except OSError as e:
        r.expect(False, "the card was not read back: %s" % e)
        return
    for dev, offset, size, _ in EMMC_PARTS:
        data = want.get(dev, b"")
        got = card.read(offset, len(data))
        if got != data:
            at = next(i for i in range(len(data)) if got[i] != data[i])
            r.expect(False, "%s: byte 0x%x is 0x%02x, expected 0x%02x" % (dev, at, got[at], data[at]))
            continue
        r.expect(True, "")
    for start, chunk in card.written():
        for i in range(0, len(chunk), 4096):
            page = chunk[i:i + 4096]
            if not page.strip(b"\0"):
                continue
            first = start + i + len(page) - len(page.lstrip(b"\0"))
            last = start + i + len(page.rstrip(b"\0")) - 1
            inside = [p for p in EMMC_PARTS if p[1] <= first and last < p[1] + len(want.get(p[0], b""))]
            where = first
            if not r.expect(inside, "card bytes written at 0x%x, outside what the partitions should hold" % where):
                return


def card_log(r):
    try:
        with open(os.path.join(r.dir, "card.log")) as f:
            return f.read().splitlines()
    except OSError:
        return []


def nor_expect_chip(r, old, offset, image):
    """mtd0: the image at the offset, the rest of its erase blocks erased, everything else as before."""
    f = r.flash("mtd0")
    if not r.expect(f is not None, "mtd0 was not read back"):
        return
    want = bytearray(old)
    end = offset + len(image)
    erased_end = -(-end // NOR_ERASE) * NOR_ERASE
    want[offset - offset % NOR_ERASE:erased_end] = b"\xff" * (erased_end - offset + offset % NOR_ERASE)
    want[offset:end] = image
    got = f.data[:len(want)]
    if got != bytes(want):
        at = next(i for i in range(len(want)) if got[i] != want[i])
        r.expect(False, "mtd0: byte 0x%x is 0x%02x, expected 0x%02x (image at 0x%x, %d bytes)" % (
            at, got[at], want[at], offset, len(image)))
    else:
        r.expect(True, "")


# Guest lines: /tmp/busybox, the tool copy the NOR writer runs flashcp with,
# becomes a wrapper whose flashcp fails while /run/emu/nor.fail holds a count
# above 0 (counted down) or "always", before the flash is touched; each flashcp
# call's time (emu-now) goes to /run/emu/nor.attempts. Anything else, and
# flashcp once it lets go, is the board's tool itself.
# The run copies the stand-in into /tmp/busybox itself (a test build's
# UPDATE_TEST_TOOL_COPY): a file planted there would be replaced.
NOR_FLAKY_COPY = r'''
cat > /run/emu/flaky-busybox <<'EOT'
#!/bin/sh
if [ "$1" = flashcp ]; then
  emu-now >> /run/emu/nor.attempts
  left=$(cat /run/emu/nor.fail 2>/dev/null || echo 0)
  if [ "$left" = always ] || [ "$left" -gt 0 ]; then
    [ "$left" = always ] || echo $((left - 1)) > /run/emu/nor.fail
    echo "flashcp: write failed" >&2
    exit 1
  fi
fi
exec /usr/bin/update "$@"
EOT
chmod 755 /run/emu/flaky-busybox
export UPDATE_TEST_TOOL_COPY=/run/emu/flaky-busybox
rm -f /run/emu/nor.attempts /run/emu/nor.fail
'''


def nor_package(offset):
    """Guest lines: the NOR board's package of the kernel, its entry's FlashOffset given."""
    return ('mkdir -p /tmp/usb /var/runtime/log\n'
            'pkg /tmp/usb/Program.bin --board %d --kernel "$IMG/kernel.img" --flash kernel=0x%x\n' % (NOR_BOARD, offset))


def nor_copy_lines(r):
    """The NOR writer's flashcp commands, as the update log records them."""
    return [m for m in r.log_messages() if m.startswith("/tmp/busybox flashcp ")]


def set_flash_offset(path, index, offset):
    """Guest line: the entry's FlashOffset rewritten in the package head, which no CRC covers."""
    octal = "".join("\\%03o" % b for b in offset.to_bytes(4, "little"))
    return "printf '%s' | dd of=%s bs=1 seek=%d conv=notrunc status=none\n" % (octal, path, 2052 + 144 * index + 136)
