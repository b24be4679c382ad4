#!/usr/bin/env bash
# Payload CRC figures of the device build under qemu-arm-static: throughput of
# every implementation, and guest instructions per byte of the portable
# slicing path and of the plain table step. The count comes from QEMU itself:
# with -singlestep every translated block is one guest instruction, and
# -d exec,nochain logs each block it runs; two passes less one pass is the
# count of one pass over the buffer.
#
#   bench/device/crc-figures.sh [BUILD_DIR]    (default build/device)
set -euo pipefail
cd "$(dirname "$0")/../.."
bench="${1:-build/device}/bench/device/crc_bench_device"
[ -x "$bench" ] || { echo "no $bench: build the device first (scripts/device-build.sh)" >&2; exit 1; }
qemu-arm-static "$bench" 32 5
bytes=65536
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
count() {
  qemu-arm-static -singlestep -d exec,nochain -D "$log" "$bench" once "$1" "$bytes" "$2" >/dev/null
  grep -c '^Trace' "$log"
}
for path in table slice16; do
  one="$(count "$path" 1)"
  two="$(count "$path" 2)"
  awk -v p="$path" -v a="$one" -v b="$two" -v n="$bytes" \
    'BEGIN { printf "%-8s %.3f guest instructions per byte (%d bytes: %d instructions)\n", p, (b - a) / n, n, b - a }'
done
