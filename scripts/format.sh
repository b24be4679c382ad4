#!/usr/bin/env bash
# Every C++ source of the project as .clang-format gives it: the product, its
# tests, fuzz targets, tools, emulator and benchmarks.
#   bash scripts/format.sh           rewrites every file that differs
#   bash scripts/format.sh --check   lists the files that differ and fails if any does
# Left out: the build trees (build*/, out/; the dependencies built from source
# lie there too) and mbed TLS's configuration header, which keeps the
# library's own layout. A hand-aligned table of cases stands between
# "// clang-format off" and "// clang-format on".
set -uo pipefail
cd "$(dirname "$0")/.."
# The version pinned with the package lists: another version may lay out the same code differently.
tool=clang-format-14
command -v "$tool" >/dev/null || { echo "format: $tool is not installed (scripts/packages/base.txt)"; exit 1; }
mapfile -t files < <(find . \( -path './build*' -o -path ./out -o -path ./.git \) -prune -o \
                       \( -name '*.cpp' -o -name '*.h' \) ! -path ./scripts/mbedtls_config.h -print | sed 's|^\./||' | sort)
if [ "${1:-}" != "--check" ]; then
  exec "$tool" -i "${files[@]}"
fi
differ=()
for f in "${files[@]}"; do
  "$tool" --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ "${#differ[@]}" -gt 0 ]; then
  printf 'format: differs from .clang-format: %s\n' "${differ[@]}"
  echo "format: run 'bash scripts/format.sh' to lay them out"
  exit 1
fi
echo "format: ${#files[@]} C++ files as .clang-format gives them"
