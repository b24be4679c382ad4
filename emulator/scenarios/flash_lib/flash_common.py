"""What the flash scenarios share: the guest prelude that finds the programs
under test, and readers of the raw console and of the update log's records."""
import os
import re
import struct
import zlib

# Guest shell prelude. FLASH_DRIVER: the flash subsystem's driver, built
# beside the tool that the emulator binds at /usr/bin/update. TOOL: the tool
# itself when it runs the flash applets, else the driver (same applets).
PRELUDE = r'''
FLASH_DRIVER=${EMU_BUILD%/emulator}/flash-driver
TOOL=/usr/bin/update
"$TOOL" flashcp -h 2>&1 | grep -q '^Usage: flashcp ' || TOOL=$FLASH_DRIVER
'''

RECORD_PREFIX = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[[^\]]*\]")


def raw_console(r):
    """The console bytes as written (the harness's text view turns "\\r" into line ends)."""
    with open(os.path.join(r.dir, "console"), "rb") as f:
        return f.read().decode("latin-1")


def log_records(r):
    """Every record of the update log, prefix removed, line end kept."""
    return RECORD_PREFIX.split(r.log or "")[1:]


def guest_case(r):
    """The scenario's directory as the guest sees it."""
    return "/run/emu/out/cases/" + os.path.basename(r.case)


def check_resealed(r, copies, size):
    """Each copy holds the CRC-32 of its own bytes 4 to size-1 and is unchanged from byte 4 on."""
    for part, old in copies:
        f = r.flash(part)
        if not r.expect(f is not None, "%s was not read back" % part):
            continue
        r.expect_equal("%s CRC" % part, struct.unpack("<I", f.data[:4])[0], zlib.crc32(old[4:size]))
        r.expect(f.data[4:] == old[4:], "%s: bytes from 4 on unchanged" % part)


# The stand-ins that write flash and record the mode they were called in.
WRITERS = ("nandwrite", "nandwrite_mboot", "ubiupdatevol")


def call_note(r, call, what):
    """What a stand-in noted beside its call record ("mode", "skipped"); None when it noted nothing."""
    try:
        with open(os.path.join(r.dir, "calls", "%05d" % call.seq, what)) as f:
            return f.read().strip()
    except OSError:
        return None


def write_modes(r):
    """(program, mode, device) of every writer call the stand-ins understood, in call order."""
    modes = []
    for c in r.calls:
        note = call_note(r, c, "mode") if c.name in WRITERS else None
        if note is not None:
            mode, _, dev = note.partition(" ")
            modes.append((c.name, mode, dev))
    return modes
