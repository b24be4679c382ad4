#!/usr/bin/env bash
# Peak resident memory and wall time of the tool for whole updates of 8, 32
# and 96 MiB packages and -check of a 97 MiB package, on the emulated
# recorder. Needs a build with the emulator: bash bench/e2e/memory.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/host}
out=$build/bench-e2e-memory
python3 emulator/harness/emu.py --conf "$build/emulator/emu.conf" run --show --out "$out" \
  --scenario-file bench/e2e/memory_scenario.py | grep -E 'status=|Program.bin|signatures|PASS|FAIL|booted|ran'
