#!/usr/bin/env bash
# The full power-cut sweep on the emulated recorder: the power_cut_* scenarios
# with every delay of every phase (EMU_POWER_CUTS=full) instead of one cut
# per phase. Needs the build of scripts/test.sh (build/host) or BUILD=dir.
# Prints each scenario's verdict and summary (points tried, cut, recovered,
# the state of each partition at each cut).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/host}
out=$build/emulator/power-out
[ -f "$build/emulator/emu.conf" ] || { echo "power-cut: no emulator build in $build (run scripts/test.sh first)"; exit 1; }
# The cuts and recoveries wait through the tool's own sleeps, shortened only
# by the test-only time scale (a build without it, such as BUILD=build/device
# on the ARM guest, waits them whole: several times longer).
grep -qx 'test_hooks=1' "$build/emulator/emu.conf" ||
  echo "power-cut: $build has the test hooks off: every cut and recovery waits the tool's own sleeps whole"
names=(power_cut_reseal power_cut_kernel power_cut_program power_cut_web power_cut_uboot)
harness=(/usr/bin/python3 emulator/harness/emu.py --conf "$build/emulator/emu.conf")
EMU_POWER_CUTS=full "${harness[@]}" run --out "$out" "${names[@]}"
status=0
for name in "${names[@]}"; do
  "${harness[@]}" check --out "$out" "$name" || status=1
  cat "$out/cases/$name/result/power_summary" 2>/dev/null || true
done
exit "$status"
