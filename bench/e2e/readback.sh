#!/usr/bin/env bash
# The read-back's cost: interleaved pairs, in one boot, of a whole update of
# a 96 MiB package with its read-back times and dd of the same partitions,
# on the emulated recorder; per partition the median ratio of the read-back's
# speed to dd's. Needs a build with the emulator:
#   bash bench/e2e/readback.sh [BUILD]      (build/device: the ARM guest)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/host}
out=$build/bench-e2e-readback
python3 emulator/harness/emu.py --conf "$build/emulator/emu.conf" run --show --out "$out" \
  --scenario-file bench/e2e/readback_scenario.py | grep -E 'PASS|FAIL|booted|median|status='
