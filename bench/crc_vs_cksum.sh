#!/usr/bin/env bash
# Builds the benchmark (optimised) and runs, in one run: every CRC path over
# a 256 MiB buffer, then the tool's package check and GNU cksum over the same
# 256 MiB file. Usage: bench/crc_vs_cksum.sh [build-dir] [benchmark options]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
shift || true
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DUPDATE_TESTS=OFF >/dev/null
cmake --build "$build" --target crc_bench -j"$(nproc)" >/dev/null
"$build/bench/crc_bench" --benchmark_counters_tabular=true "$@"
