"""Self-test: a NAND writer that writes through a bad block instead of skipping it is caught by the flash check."""
import nandwrite_bad_block as base

GUESTS = ("x86", "arm-full")
IMAGE, NAND, INPUTS, DUMP = base.IMAGE, base.NAND, base.INPUTS, base.DUMP
SCRIPT = "emu_fault nandwrite ignore-bad-blocks\n" + base.SCRIPT
check = base.check
# The writer that does not skip also records no skipped block.
EXPECT_CHECK_FAILURES = ["mtd4: byte 0x20000 of the good blocks", "blocks nandwrite skipped"]
