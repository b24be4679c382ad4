#!/usr/bin/env python3
"""Unpacks the ELF kernel from a bzImage (XZ payload) so that QEMU boots it
directly through its PVH entry, which skips the decompression under
software emulation (about half the boot time). Anything else is copied as it
is; QEMU boots the bzImage then. Usage: unpack-kernel.py BZIMAGE OUTPUT"""
import lzma
import shutil
import sys


def main():
    src, out = sys.argv[1], sys.argv[2]
    with open(src, "rb") as f:
        data = f.read()
    start = data.find(b"\xfd7zXZ\x00")
    elf = None
    if start >= 0:
        try:
            elf = lzma.LZMADecompressor().decompress(data[start:])
        except lzma.LZMAError:
            elf = None
    tmp = out + ".tmp"
    if elf and elf[:4] == b"\x7fELF":
        with open(tmp, "wb") as f:
            f.write(elf)
    else:
        shutil.copyfile(src, tmp)
    shutil.move(tmp, out)


if __name__ == "__main__":
    main()
