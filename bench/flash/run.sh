#!/bin/sh
# Flash throughput benchmark on the recorder emulator (one guest boot).
# Usage: bench/flash/run.sh [BUILD_DIR]   (default: build)
set -e
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
out=$build/bench-flash
python3 "$src/emulator/harness/emu.py" --conf "$build/emulator/emu.conf" run --out "$out" \
  --scenario-file "$here/flash_bench.py"
python3 "$here/flash_bench.py" "$out/cases/flash_bench/result"
