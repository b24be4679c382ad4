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
IMAGE_MIB = 16
# NAND: the program partition (778 blocks of 128 KiB); NOR: mtdram, reloaded at 32 MiB.
DEVICES = [("NAND", "mtd5"), ("NOR", "mtd0")]
TIMEOUT = 1200

SCRIPT = r'''
FLASH_DRIVER=$(awk '$5 == "/usr/bin/update" { print $4 }' /proc/self/mountinfo | tail -n 1)
FLASH_DRIVER=${FLASH_DRIVER%/*}/flash-driver
TOOL=/usr/bin/update
"$TOOL" flashcp -h 2>&1 | grep -q '^Usage: flashcp ' || TOOL=$FLASH_DRIVER
rmmod mtdram && /usr/sbin/modprobe mtdram total_size=32768 erase_size=128 || exit 1
dd if=/dev/urandom of=/tmp/image bs=1M count=@MIB@ 2>/dev/null
out=$EMU_RESULT/figures
timed() { s=$(emu-now); "$@" > /dev/null 2>&1; e=$(emu-now); echo "$s $e"; }
for dev in mtd5 mtd0; do
  size=$(cat /sys/class/mtd/$dev/size)
  echo "$dev size $size" >> "$out"
  echo "$dev eraseall $(timed "$TOOL" flash_eraseall /dev/$dev)" >> "$out"
  echo "$dev eraseloop $(timed "$FLASH_DRIVER" erase-loop /dev/$dev)" >> "$out"
  echo "$dev dd8k $(timed dd if=/tmp/image of=/dev/$dev bs=8k)" >> "$out"
  "$FLASH_DRIVER" erase-loop /dev/$dev
  echo "$dev dd128k $(timed dd if=/tmp/image of=/dev/$dev bs=128k)" >> "$out"
  "$FLASH_DRIVER" erase-loop /dev/$dev
  "$TOOL" flashcp /tmp/image /dev/$dev | "$FLASH_DRIVER" stamp > /tmp/stamps
  echo "$dev flashcp $(tr '\n' ' ' < /tmp/stamps)" >> "$out"
done
rmmod mtdram
/usr/sbin/modprobe mtdram total_size=4096 erase_size=128
'''.replace("@MIB@", str(IMAGE_MIB))


def figures(result_dir):
    rows = {}
    with open(os.path.join(result_dir, "figures")) as f:
        for line in f:
            words = line.split()
            rows.setdefault(words[0], {})[words[1]] = words[2:]
    table = []
    for kind, dev in DEVICES:
        r = rows[dev]
        size = int(r["size"][0])

        def rate(nbytes, pair):
            return nbytes / MIB / ((int(pair[1]) - int(pair[0])) / 1e9)

        stamps = dict(zip(r["flashcp"][0::2], r["flashcp"][1::2]))
        table.append({
            "kind": kind, "dev": dev, "size": size,
            "flashcp": rate(IMAGE_MIB * MIB, (stamps["write"], stamps["verify"])),
            "dd8k": rate(IMAGE_MIB * MIB, r["dd8k"]),
            "dd128k": rate(IMAGE_MIB * MIB, r["dd128k"]),
            "eraseall": rate(size, r["eraseall"]),
            "eraseloop": rate(size, r["eraseloop"]),
        })
    return table


def print_table(table, out):
    out.write("write: %d MiB image from tmpfs into the erased device; erase: the whole device\n" % IMAGE_MIB)
    out.write("%-5s %-5s %8s | %14s %10s %11s %8s | %14s %12s %6s\n" % (
        "flash", "dev", "MiB", "flashcp write", "dd bs=8k", "dd bs=128k", "vs best", "flash_eraseall",
        "MEMERASE loop", "ratio"))
    for t in table:
        best = max(t["dd8k"], t["dd128k"])
        out.write("%-5s %-5s %8.1f | %9.1f MiB/s %6.1f MiB/s %7.1f MiB/s %7.0f%% | %9.1f MiB/s %7.1f MiB/s %6.2f\n" % (
            t["kind"], t["dev"], t["size"] / MIB, t["flashcp"], t["dd8k"], t["dd128k"],
            (t["flashcp"] / best - 1) * 100, t["eraseall"], t["eraseloop"], t["eraseall"] / t["eraseloop"]))


def check(r):
    r.expect_equal("script status", r.script_status, 0)
    try:
        table = figures(r.dir)
    except (OSError, KeyError, IndexError, ValueError) as e:
        r.fail("figures incomplete: %s" % e)
        return
    r.expect(len(table) == len(DEVICES), "a row per device")


def report(r, out):
    print_table(figures(r.dir), out)


if __name__ == "__main__":
    print_table(figures(sys.argv[1]), sys.stdout)
