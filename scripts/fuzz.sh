#!/usr/bin/env bash
# libFuzzer runs of the parsers of outside input (targets in fuzz/, seed
# corpora in tests/fuzz/corpus/<target>/).
#   scripts/fuzz.sh quick            every target for 15 s, two at a time
#   scripts/fuzz.sh long [SECONDS]   every target for SECONDS (default 600), all at once
#   scripts/fuzz.sh replay           every target once over its committed corpus
#   scripts/fuzz.sh build            only configures and builds the targets
# Fails when any target finds anything; the input is kept under
# <build>/findings/<target>/. FUZZ_JOBS sets how many run at a time,
# FUZZ_BUILD the build directory (default build/fuzz), FUZZ_TARGETS a list
# of targets to run instead of all.
set -uo pipefail
cd "$(dirname "$0")/.."
mode=${1:-quick}
case "$mode" in
  quick) seconds=15; jobs=${FUZZ_JOBS:-2} ;;
  long) seconds=${2:-600}; jobs=${FUZZ_JOBS:-0} ;;
  replay) seconds=0; jobs=${FUZZ_JOBS:-2} ;;
  build) ;;
  *) echo "usage: scripts/fuzz.sh quick | long [SECONDS] | replay | build" >&2; exit 2 ;;
esac

bash scripts/setup.sh fuzz base || exit 1
build=${FUZZ_BUILD:-build/fuzz}
if ! cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$build.configure.log" 2>&1; then
  cat "$build.configure.log"; exit 1
fi
cmake --build "$build" -j"$(nproc)" >"$build.build.log" 2>&1 || { cat "$build.build.log"; exit 1; }
[ "$mode" = build ] && exit 0
read -r -a targets < <(tr ';' ' ' <"$build/targets.txt")
# FUZZ_TARGETS="a b" limits the run to those targets.
[ -n "${FUZZ_TARGETS:-}" ] && read -r -a targets <<<"$FUZZ_TARGETS"
[ "$jobs" -gt 0 ] 2>/dev/null || jobs=${#targets[@]}

# Inputs the targets write go to a directory of this run only.
work=$(mktemp -d "$PWD/$build/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
# Blocks above 1 GiB cannot be had, as on the device: a package's huge table
# then takes the reader's own failure path instead of filling the host.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# run TARGET: one fuzzing run; its log is $work/TARGET.log.
run() {
  local t=$1 seeds=tests/fuzz/corpus/$1 corpus=$work/corpus/$1 findings=$build/findings/$1/
  mkdir -p "$corpus" "$findings"
  local common=(-artifact_prefix="$findings" -close_fd_mask=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
  # A package longer than its head, so that tables past 14 entries are whole.
  [ "$t" = package_table ] && common+=(-max_len=8192)
  if [ "$mode" = replay ]; then
    "$build/fuzz_$t" "${common[@]}" -runs=0 "$seeds" >"$work/$t.log" 2>&1
  else
    # New inputs go to the run's own corpus; the committed seeds are only read.
    "$build/fuzz_$t" "${common[@]}" -max_total_time="$seconds" "$corpus" "$seeds" >"$work/$t.log" 2>&1
  fi
}

echo "=== fuzz ($mode): ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
declare -A status
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run "$t" &
  status[$t]=$!
done
failed=()
printf '%-16s %12s %8s  %s\n' target executions exec/s result
for t in "${targets[@]}"; do
  wait "${status[$t]}"
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log" | tail -n 1)
  if [ "$rc" -eq 0 ]; then
    result=ok
  else
    result="FINDING (rc $rc)"
    failed+=("$t")
    grep -E '^(==[0-9]+==|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$work/$t.log" | head -n 20
  fi
  printf '%-16s %12s %8s  %s\n' "$t" "${execs:-?}" "${speed:-?}" "$result"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz FAILED: ${failed[*]} (inputs under $build/findings/)"
  exit 1
fi
echo "fuzz: ${#targets[@]} passed, 0 failed"
