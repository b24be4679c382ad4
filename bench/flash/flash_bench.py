"""Flash throughput on the emulator's real MTD devices: flashcp's write pass and flash_eraseall against dd and a bare MEMERASE loop, NAND (nandsim) and NOR (mtdram).

Run (from the source tree, after a build):
  bench/flash/run.sh [BUILD_DIR]
It boots the recorder emulator once and prints one table. As a scenario
file of the emulator's harness this module is also read directly:
  python3 bench/flash/flash_bench.py RESULT_DIR   prints the table of a finished run.
"""
import os
import sys

MIB = 1 << 20
IMAGE_MIB = 64
# NAND: the program partition (778 blocks of 128 KiB); NOR: mtd0 (mtdram on the x86 guest, the
# recorder's NOR module on the ARM guest), reloaded at 96 MiB.
DEVICES = [("NAND", "mtd5"), ("NOR", "mtd0")]
# nandsim erases a block for free unless it is told to take a chip's time; the
# erase is measured again on a chip that takes nandsim's own erase time (2 ms a
# block), where what the applet adds per block shows against a real erase.
TIMED_NAND = ("NAND, 2 ms erase", "mtd5", "mtd5-timed")
TIMEOUT = 1200

GUESTS = ("x86", "arm")
SCRIPT = r'''
FLASH_DRIVER=${EMU_BUILD%/emulator}/flash-driver
emu_nor_unload && emu_nor_load 98304 128 || exit 1
dd if=/dev/urandom of=/tmp/image bs=1M count=@MIB@ 2>/dev/null
out=$EMU_RESULT/figures
timed() { s=$(emu-now); "$@" > /dev/null 2>&1; e=$(emu-now); echo "$s $e"; }
# The applets run in the flash driver's process (the same code as the tool's),
# timed there: no process start-up and no watcher sharing the processor.
flashcp_timed() {
  "$FLASH_DRIVER" flashcp-timed "$1" "$2" > /tmp/progress 2> /tmp/stamps || exit 1
  tail -n 1 /tmp/stamps; rm -f /tmp/progress
}
erase_timed() {
  "$FLASH_DRIVER" erase-timed "$1" > /tmp/progress 2> /tmp/stamps || exit 1
  tail -n 1 /tmp/stamps; rm -f /tmp/progress
}
# Each figure is the best of five runs (the emulator's timing is noisy).
for rep in 1 2 3 4 5; do
# Start-up and exit of dd (the least seen is taken off its timings below).
echo "base dd $(timed dd if=/tmp/image of=/dev/null bs=8k count=0)" >> "$out"
for dev in mtd5 mtd0; do
  size=$(cat /sys/class/mtd/$dev/size)
  echo "$dev size $size" >> "$out"
  # The erase as the applet does it (run in the driver's process, its progress
  # lines going to a file) and as a bare loop of MEMERASE requests.
  echo "$dev eraseall $(erase_timed /dev/$dev)" >> "$out"
  echo "$dev eraseloop $("$FLASH_DRIVER" erase-loop /dev/$dev)" >> "$out"
  echo "$dev dd8k $(timed dd if=/tmp/image of=/dev/$dev bs=8k)" >> "$out"
  "$FLASH_DRIVER" erase-loop /dev/$dev > /dev/null
  echo "$dev dd128k $(timed dd if=/tmp/image of=/dev/$dev bs=128k)" >> "$out"
  "$FLASH_DRIVER" erase-loop /dev/$dev > /dev/null
  echo "$dev flashcp $(flashcp_timed /tmp/image /dev/$dev)" >> "$out"
done
done
emu_nand do_delays=1 || exit 1
for rep in 1 2 3; do
  echo "mtd5-timed size $(cat /sys/class/mtd/mtd5/size)" >> "$out"
  echo "mtd5-timed eraseall $(erase_timed /dev/mtd5)" >> "$out"
  echo "mtd5-timed eraseloop $("$FLASH_DRIVER" erase-loop /dev/mtd5)" >> "$out"
done
emu_nand || exit 1
emu_nor_unload
emu_nor_load 4096 128
'''.replace("@MIB@", str(IMAGE_MIB))


def figures(result_dir):
    rows = {}
    with open(os.path.join(result_dir, "figures")) as f:
        for line in f:
            words = line.split()
            rows.setdefault(words[0], {}).setdefault(words[1], []).append(words[2:])
    base = min(int(p[1]) - int(p[0]) for p in rows["base"]["dd"])

    def best(nbytes, spans):
        """MiB/s of the fastest of the runs, each a (start, end) pair in ns."""
        return max(nbytes / MIB / ((int(end) - int(start)) / 1e9) for start, end in spans)

    table = []
    for kind, dev in DEVICES:
        r = rows[dev]
        size = int(r["size"][0][0])
        image = IMAGE_MIB * MIB
        table.append({
            "kind": kind, "dev": dev, "size": size,
            # From the first batch of "Writing kb" lines to the last: the bytes between.
            "flashcp": max(int(w[3]) / MIB / ((int(w[2]) - int(w[1])) / 1e9) for w in r["flashcp"]),
            "dd8k": best(image, [(int(w[0]) + base, w[1]) for w in r["dd8k"]]),
            "dd128k": best(image, [(int(w[0]) + base, w[1]) for w in r["dd128k"]]),
            "eraseall": best(size, [(w[1], w[2]) for w in r["eraseall"]]),
            "eraseloop": best(size, [(w[1], w[2]) for w in r["eraseloop"]]),
        })
    kind, dev, key = TIMED_NAND
    r = rows[key]
    size = int(r["size"][0][0])
    table.append({
        "kind": kind, "dev": dev, "size": size,
        "eraseall": best(size, [(w[1], w[2]) for w in r["eraseall"]]),
        "eraseloop": best(size, [(w[1], w[2]) for w in r["eraseloop"]]),
    })
    return table


def print_table(table, out):
    out.write("best of 5 runs each (3 on the timed chip); write: %d MiB image from tmpfs into the erased device"
              " (flashcp: its write pass, from its first batch of progress lines to its last, in the driver's"
              " process; dd: less its start-up)\nerase: the whole device (flash_eraseall: the applet"
              " run in the driver's process, its progress to a file; loop: the MEMERASE requests alone)\n" % IMAGE_MIB)
    out.write("%-16s %-5s %8s | %14s %10s %11s %8s | %14s %12s %6s\n" % (
        "flash", "dev", "MiB", "flashcp write", "dd bs=8k", "dd bs=128k", "vs best", "flash_eraseall",
        "MEMERASE loop", "ratio"))
    for t in table:
        if "flashcp" not in t:
            out.write("%-16s %-5s %8.1f | %14s %10s %11s %8s | %9.1f MiB/s %7.1f MiB/s %6.2f\n" % (
                t["kind"], t["dev"], t["size"] / MIB, "-", "-", "-", "-", t["eraseall"], t["eraseloop"],
                t["eraseall"] / t["eraseloop"]))
            continue
        best = max(t["dd8k"], t["dd128k"])
        out.write("%-16s %-5s %8.1f | %9.1f MiB/s %6.1f MiB/s %7.1f MiB/s %7.0f%% | %9.1f MiB/s %7.1f MiB/s %6.2f\n" % (
            t["kind"], t["dev"], t["size"] / MIB, t["flashcp"], t["dd8k"], t["dd128k"],
            (t["flashcp"] / best - 1) * 100, t["eraseall"], t["eraseloop"], t["eraseall"] / t["eraseloop"]))


def check(r):
    r.expect_equal("script status", r.script_status, 0)
    try:
        table = figures(r.dir)
    except (OSError, KeyError, IndexError, ValueError) as e:
        r.fail("figures incomplete: %s" % e)
        return
    r.expect(len(table) == len(DEVICES) + 1, "a row per device and one for the timed chip")


def report(r, out):
    print_table(figures(r.dir), out)


if __name__ == "__main__":
    print_table(figures(sys.argv[1]), sys.stdout)
