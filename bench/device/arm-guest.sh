#!/usr/bin/env bash
# Figures of the device executable on the emulator's ARM guest (bench/device/arm_guest.py): the
# package check of a 64 MiB package against BusyBox's checksum applets, and the peak resident
# memory of a whole update. Needs the device build with the emulator (scripts/device-build.sh).
#   bash bench/device/arm-guest.sh [BUILD_DIR]    (default build/device)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/device}
out=$build/bench-arm-guest
python3 emulator/harness/emu.py --conf "$build/emulator/emu.conf" run --out "$out" \
  --scenario-file bench/device/arm_guest.py
python3 bench/device/arm_guest.py "$out/cases/arm_guest/result"
