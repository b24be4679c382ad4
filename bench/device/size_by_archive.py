#!/usr/bin/env python3
"""What each archive adds to a statically linked executable.

Reads the GNU ld map that the device build writes beside every executable
(EXE.map) and sums the sizes of the input sections that end up in memory
(code, read-only data, data, zero-filled data, unwind tables), grouped by
the archive (or object) they came from.

    bench/device/size_by_archive.py build/device/update.map
"""
import collections
import os
import re
import sys

ALLOCATED = re.compile(r"^\.(text|rodata|data|bss|tdata|tbss|init_array|fini_array|ARM\.exidx|ARM\.extab|"
                       r"gcc_except_table|eh_frame|init|fini|got|preinit_array|stapsdt|__libc)")
ENTRY = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")


def owner(path):
    m = re.match(r"(.*\.a)\((.*)\)$", path)
    if m:
        return os.path.basename(m.group(1))
    return "objects of the project" if path.endswith(".o") else os.path.basename(path)


def sizes(map_path):
    totals = collections.Counter()
    in_map = False
    pending = None
    with open(map_path, errors="replace") as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_map = True
                continue
            if not in_map:
                continue
            if line.startswith(" ") and not line.startswith("  "):
                parts = line.split()
                if len(parts) == 1:
                    pending = parts[0]  # a long section name: its figures follow on the next line
                    continue
            m = ENTRY.match(line)
            if m:
                name = m.group(1) or pending
                pending = None
                if name and ALLOCATED.match(name):
                    size = int(m.group(3), 16)
                    if size:
                        totals[owner(m.group(4).strip())] += size
            else:
                pending = None
    return totals


def main():
    totals = sizes(sys.argv[1])
    width = max(len(k) for k in totals)
    for name, size in totals.most_common():
        print("%-*s %9d bytes %7.1f KiB" % (width, name, size, size / 1024.0))
    print("%-*s %9d bytes %7.1f KiB" % (width, "total", sum(totals.values()), sum(totals.values()) / 1024.0))


if __name__ == "__main__":
    main()
