#!/usr/bin/env bash
# The read-back's cost: a whole update of a 96 MiB package with its
# read-back times, and dd of the same partitions, on the emulated recorder.
# Needs a build with the emulator: bash bench/e2e/readback.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/host}
out=$build/bench-e2e-readback
python3 emulator/harness/emu.py --conf "$build/emulator/emu.conf" run --out "$out" \
  --scenario-file bench/e2e/readback_scenario.py | grep -E 'PASS|FAIL|booted'
for f in "$out"/cases/readback_scenario*/result/readback.txt; do
  echo "== $f"
  cat "$f"
  # MiB/s of each read-back (its pages; the spare bytes of an -o write are
  # read in the same time) and of dd over the same partition.
  awk '/^read back \/dev\/mtd.*bytes as written in/ { sub(":", "", $3); rb[$3] = $4 / $9 }
       /^dd / { split($3, b, "="); split($4, t, "[=e]"); dd[$2] = b[2] / (t[2] / 1000) }
       END { for (d in rb) if (d in dd) printf "%s: read-back %.1f MiB/s, dd %.1f MiB/s\n", d, rb[d] / 1048576, dd[d] / 1048576 }' "$f"
done
