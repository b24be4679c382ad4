#!/usr/bin/env bash
# The product code as .clang-format gives it.
#   bash scripts/format.sh           rewrites every file under src/ that differs
#   bash scripts/format.sh --check   lists the files that differ and fails if any does
set -uo pipefail
cd "$(dirname "$0")/.."
# The version pinned with the package lists: another version may lay out the same code differently.
tool=clang-format-14
command -v "$tool" >/dev/null || { echo "format: $tool is not installed (scripts/packages/base.txt)"; exit 1; }
mapfile -t files < <(find src -name '*.cpp' -o -name '*.h' | sort)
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
echo "format: ${#files[@]} files under src/ as .clang-format gives them"
