#!/usr/bin/env bash
# Peak RAM of whole keyed updates of a 96 MiB package from a local directory,
# over HTTP and by TFTP, on the emulated recorder, each as a multiple of the
# package. Needs a build with the emulator and the test-only keys (the test
# command's build/signed): bash bench/e2e/ram.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/signed}
out=$build/bench-e2e-ram
python3 emulator/harness/emu.py --conf "$build/emulator/emu.conf" run --show --out "$out" \
  --scenario-file bench/e2e/ram_scenario.py | grep -E 'status=|package|x the package|PASS|FAIL|booted|ran'
