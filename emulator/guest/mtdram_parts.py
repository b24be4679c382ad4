#!/usr/bin/env python3
"""Adds partitions to the guest's mtdram chip (the whole-chip device), as a
NOR board's boot loader would declare them: mtdram_parts.py DEV NAME:OFFSET:SIZE...
They become the next free MTD devices, in the order given."""
import ctypes
import fcntl
import os
import sys

BLKPG = 0x1269
BLKPG_ADD_PARTITION = 1


class BlkpgPartition(ctypes.Structure):
    _fields_ = [("start", ctypes.c_longlong), ("length", ctypes.c_longlong), ("pno", ctypes.c_int),
                ("devname", ctypes.c_char * 64), ("volname", ctypes.c_char * 64)]


class BlkpgArg(ctypes.Structure):
    _fields_ = [("op", ctypes.c_int), ("flags", ctypes.c_int), ("datalen", ctypes.c_int),
                ("data", ctypes.c_void_p)]


def main(argv):
    if len(argv) < 3:
        print("usage: mtdram_parts.py DEV NAME:OFFSET:SIZE...", file=sys.stderr)
        return 2
    fd = os.open(argv[1], os.O_RDWR)
    try:
        for entry in argv[2:]:
            name, offset, size = entry.split(":")
            part = BlkpgPartition(start=int(offset, 0), length=int(size, 0), pno=0, devname=name.encode())
            arg = BlkpgArg(op=BLKPG_ADD_PARTITION, flags=0, datalen=ctypes.sizeof(part),
                           data=ctypes.cast(ctypes.pointer(part), ctypes.c_void_p))
            fcntl.ioctl(fd, BLKPG, arg)
    finally:
        os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
