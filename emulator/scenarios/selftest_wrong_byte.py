"""Self-test: a NAND writer that writes one wrong byte is caught by the flash check."""
import nandwrite_bad_block as base

GUESTS = ("x86", "arm-full")
IMAGE, NAND, INPUTS, DUMP = base.IMAGE, base.NAND, base.INPUTS, base.DUMP
SCRIPT = "emu_fault nandwrite 'flip-byte 200000'\n" + base.SCRIPT
check = base.check
EXPECT_CHECK_FAILURES = ["mtd4: byte 0x30d40 of the good blocks"]
