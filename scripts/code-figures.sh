#!/usr/bin/env bash
# Figures of the code's shape, each with the command that gives it:
#   long functions in src/app (clang-tidy readability-function-size, 80 lines),
#   functions returning the run's step result, bare "return -1;" lines,
#   reads of the board global outside src/app, and the files that name a
#   transport code (what adding one touches).
# Usage: scripts/code-figures.sh [BUILD_DIR]   (a build configured with
# -DCMAKE_EXPORT_COMPILE_COMMANDS=ON; default build/host)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}

echo "== functions over 80 lines in src/app"
if [ -f "$build/compile_commands.json" ] && command -v clang-tidy >/dev/null; then
  long=$(clang-tidy -p "$build" --quiet \
    --checks='-*,readability-function-size' \
    --config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}' \
    src/app/*.cpp 2>/dev/null | grep -E 'warning: function .* exceeds recommended size' | sort -u)
  if [ -n "$long" ]; then echo "$long" | sed "s|$PWD/||; s/^/  /"; fi
  echo "count: $(printf '%s' "$long" | grep -c . || true)"
else
  echo "count: unknown (no $build/compile_commands.json or no clang-tidy)"
fi

echo "== functions defined in src returning the step result (UPDATE_STEP_E)"
echo "count: $(grep -rnoE --include='*.cpp' '^(\[\[nodiscard\]\] )?UPDATE_STEP_E [A-Za-z_][A-Za-z0-9_]*\(' src | wc -l)"

echo "== grep -rn 'return -1;' src | wc -l"
echo "count: $(grep -rn 'return -1;' src | wc -l)"

echo "== reads of g_pstBoardInfo outside src/app (declaration and definition not counted)"
echo "count: $(grep -rn 'g_pstBoardInfo' src --include='*.cpp' --include='*.h' | grep -v '^src/app/' \
  | grep -vE 'extern BOARD_INFO_S \*g_pstBoardInfo|^src/package/board.cpp:[0-9]+:BOARD_INFO_S \*g_pstBoardInfo' | wc -l)"

echo "== files that name a transport code (grep -rl 'UPDATE_TRANS_' src)"
files=$(grep -rl 'UPDATE_TRANS_' src | sort)
echo "$files" | sed 's/^/  /'
echo "count: $(echo "$files" | grep -c .)"
