#!/usr/bin/env python3
"""Writes the demo's sample sub-images into a directory:

  kernel.img    the kernel ("uImage"), 1.5 MiB of fixed pseudo-random bytes
  program.img   the application program: a cpio (newc) archive holding the
                new ".version" and a program file
  web.img       web control and logo, 300 KiB
  old.version   the recorder's installed version file
  board_type    the recorder's board type
  package.args  the package's version texts, as mkpkg options
"""
import os
import random
import sys

OLD_VERSION = "PUB:B0720P23\nNEW:B0720P23\nINN:NVR3216HB-I0723\nBUILD:2019-08-20 14:31:07\n"
NEW_VERSION = "PUB:B0720P30\nNEW:B0720P30\nINN:NVR3216HB-I0730\nBUILD:2020-03-02 09:12:44\n"
BOARD_TYPE = "NVR-3216-HB"


def cpio_newc(files):
    out = bytearray()

    def entry(name, data, mode, ino):
        name_b = name.encode() + b"\0"
        head = "070701" + "".join("%08X" % v for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_b), 0))
        out.extend(head.encode() + name_b)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for ino, (name, data) in enumerate(files, 1):
        entry(name, data, 0o100644, ino)
    entry("TRAILER!!!", b"", 0, 0)
    return bytes(out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(2020)
    images = {
        "kernel.img": rnd.randbytes(1536 * 1024),
        "program.img": cpio_newc([(".version", NEW_VERSION.encode()), ("bin/app", rnd.randbytes(700 * 1024))]),
        "web.img": rnd.randbytes(300 * 1024),
    }
    for name, data in images.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "old.version"), "w") as f:
        f.write(OLD_VERSION)
    with open(os.path.join(out, "board_type"), "w") as f:
        f.write(BOARD_TYPE)
    with open(os.path.join(out, "package.args"), "w") as f:
        f.write("--inner\nNVR3216HB-I0730\n--pub\nB0720P30\n--compat\n%s\n" % BOARD_TYPE)


if __name__ == "__main__":
    main()
