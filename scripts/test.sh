#!/usr/bin/env bash
# The whole test suite from a clean clone: installs what it needs, builds the
# host, sanitizer, signed, static and device variants and runs every suite
# through CTest.
set -uo pipefail
cd "$(dirname "$0")/.."

# A checkout under /tmp, /var or /run is tested through a bind mount elsewhere.
. scripts/relocate.sh
relocate_checkout scripts/test.sh "$@"
bash scripts/setup.sh || exit 1
jobs=$(nproc)
failed=()
summary=()
times=()

# The variants' configurations, for the stage that tests each and for the
# background builder that builds it ahead.
lean=(-DUPDATE_EMULATOR=OFF -DUPDATE_BENCH=OFF)
keys="$PWD/tests/sign/keys/test-only-ec.pub.pem;$PWD/tests/sign/keys/test-only-rsa.pub.pem"
host_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_TEST_HOOKS=ON)
asan_args=(-DCMAKE_BUILD_TYPE=Debug -DUPDATE_SANITIZE=address -DUPDATE_TEST_HOOKS=ON "${lean[@]}")
tsan_args=(-DCMAKE_BUILD_TYPE=Debug -DUPDATE_SANITIZE=thread -DUPDATE_TEST_HOOKS=ON "${lean[@]}")
signed_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_TEST_HOOKS=ON "-DUPDATE_PACKAGE_KEYS=$keys" -DUPDATE_BENCH=OFF)
host_triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# UPDATE_ARM_FULL=1 runs the ARM guest's full set (every power cut phase and
# the rest of the scenarios that apply there) instead of the default set.
arm_full=OFF
[ "${UPDATE_ARM_FULL:-0}" = 1 ] && arm_full=ON
# The keyed device executable (the test-only keys, and the test hooks for the
# pause after the verdict) on the device build's armhf libcurl, mbed TLS and
# ARM guest, with only the targets its tests run.
device_signed_args=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DUPDATE_CURL_PREFIX="$PWD/build/deps/curl-arm-linux-gnueabihf" -DUPDATE_ARM_GUEST="$PWD/build/deps/arm-guest"
  "-DUPDATE_PACKAGE_KEYS=$keys" -DUPDATE_TEST_HOOKS=ON -DUPDATE_BENCH=OFF)
device_signed_targets=(update mkpkg emulator unit_sign unit_fetch)

build_static() {
  bash scripts/build-curl-mbedtls.sh "$host_triplet" "build/deps/curl-$host_triplet" >build/static.curl.log 2>&1 &&
    cmake -S . -B build/static -DUPDATE_STATIC=ON "${lean[@]}" >build/static.configure.log 2>&1 &&
    cmake --build build/static -j"$jobs" --target update https_probe
}
build_device_signed() {
  cmake -S . -B build/device-signed "${device_signed_args[@]}" >build/device-signed.configure.log 2>&1 &&
    cmake --build build/device-signed -j"$jobs" --target "${device_signed_targets[@]}" >build/device-signed.build.log 2>&1
}

# The background builder: while the host suite runs (its x86 guests leave
# the cores idle in the tool's own waits: about a third of two cores), the
# later stages' trees and the armhf dependencies build in the scheduler's
# idle class, so that the guests and the tests lose no time to them. Each
# stage waits for its tree and then configures and builds it itself as
# before: nothing left to do, or the build's own errors shown there.
prebuilt=build/prebuild
prebuild() {
  local tag=$1 start=$SECONDS
  shift
  "$@" >"$prebuilt/$tag.log" 2>&1
  echo "$? $((SECONDS - start))" >"$prebuilt/$tag.rc"
}
prebuild_all() {
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1
  prebuild asan eval 'cmake -S . -B build/asan "${asan_args[@]}" && cmake --build build/asan -j"$jobs"'
  prebuild tsan eval 'cmake -S . -B build/tsan "${tsan_args[@]}" && cmake --build build/tsan -j"$jobs"'
  prebuild signed eval 'cmake -S . -B build/signed "${signed_args[@]}" && cmake --build build/signed -j"$jobs"'
  prebuild static build_static
  prebuild device bash scripts/device-build.sh -DUPDATE_ARM_FULL_SET=$arm_full
  prebuild device-signed build_device_signed
  prebuild fuzz bash scripts/fuzz.sh build
}
prebuild_pid=
# await TAG: waits until the background builder is done with TAG (or gone).
await() {
  [ -n "$prebuild_pid" ] || return 0
  while [ ! -f "$prebuilt/$1.rc" ] && kill -0 "$prebuild_pid" 2>/dev/null; do sleep 1; done
}

# stage_time NAME: the time since stage_start, in the summary's timing lines.
stage_start() { stage_t0=$SECONDS; }
stage_time() { times+=("$1: $((SECONDS - stage_t0)) s"); }

# build_tree NAME BUILD_DIR TAG [CMAKE_ARGS...]: configures and builds once the
# background builder is done with it.
build_tree() {
  local name=$1 dir=$2 tag=$3
  shift 3
  echo "=== $name: configure and build ($dir)"
  await "$tag"
  if ! cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    failed+=("$name (configure)"); summary+=("$name: configure failed"); return 1
  fi
  if ! cmake --build "$dir" -j"$jobs"; then
    failed+=("$name (build)"); summary+=("$name: build failed"); return 1
  fi
}

# run_tests NAME BUILD_DIR CTEST_LABEL_REGEX TIMING_NAME GUESTS: the CTest run
# and its result line; each emulator scenario's time against its limit (a
# limit grown tight shows there before it fails) as "=== TIMING_NAME: GUESTS
# scenarios". Sets tests_rc; ctest_jobs, when set, is CTest's -j.
run_tests() {
  local name=$1 dir=$2 labels=$3 timing_name=$4 guests=$5
  local out timing=$dir/emulator/out/timing.txt
  out=$(mktemp)
  rm -f "$timing"
  ctest --test-dir "$dir" --output-on-failure -j"${ctest_jobs:-$jobs}" -L "$labels" 2>&1 | tee "$out"
  tests_rc=${PIPESTATUS[0]}
  summary+=("$name: $(grep -E 'tests passed|No tests were found' "$out" | tail -n 1)")
  rm -f "$out"
  if [ -f "$timing" ]; then
    echo "=== $timing_name: $guests scenarios, time and share of their time limit"
    cat "$timing"
    summary+=("$timing_name: $guests, $(grep "^largest share" "$timing" | paste -sd ";" - | sed "s/;/; /")")
  fi
}

# suite NAME BUILD_DIR TAG CTEST_LABEL_REGEX [CMAKE_ARGS...]
suite() {
  local name=$1 dir=$2 tag=$3 labels=$4
  shift 4
  stage_start
  build_tree "$name" "$dir" "$tag" "$@" || { stage_time "$name"; return; }
  local built=$((SECONDS - stage_t0))
  echo "=== $name: tests"
  run_tests "$name" "$dir" "$labels" "$name" emulator
  [ "$tests_rc" -eq 0 ] || failed+=("$name")
  times+=("$name: $((SECONDS - stage_t0)) s (build or its wait $built s, tests $((SECONDS - stage_t0 - built)) s)")
}

mkdir -p build
rm -rf "$prebuilt"
mkdir -p "$prebuilt"
echo "=== source format"
if bash scripts/format.sh --check; then
  summary+=("source format: as .clang-format gives it")
else
  failed+=("source format"); summary+=("source format: differs (bash scripts/format.sh lays it out)")
fi
# The x86 guests spend much of each scenario in the tool's own waits (service
# stop, reboot stages, the watch's polls): three side by side on two cores
# fill that idle time (the whole set took 1181 s with two, 1055 s with three
# while other runs loaded the machine; four ran into the watch's stall limit).
# Each guest's limits stretch by its measured speed.
stage_start
if build_tree "host" build/host host "${host_args[@]}"; then
  built=$((SECONDS - stage_t0))
  prebuild_all &
  prebuild_pid=$!
  echo "=== host: tests"
  export EMU_JOBS=3
  run_tests "host" build/host '.*' "host" emulator
  unset EMU_JOBS
  [ "$tests_rc" -eq 0 ] || failed+=("host")
  times+=("host: $((SECONDS - stage_t0)) s (build $built s, tests $((SECONDS - stage_t0 - built)) s)")
else
  stage_time "host"
fi
# The quick subset of the deliberate faults (all of them: scripts/faults.sh),
# each in a scratch copy of the tree and of build/host. The host suite has just
# run the same tests on the unchanged tree, so the runner skips that baseline.
echo "=== deliberate faults (quick subset)"
stage_start
out=$(mktemp)
python3 tests/faults/run.py --quick --no-baseline 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
summary+=("deliberate faults (quick): $(grep -E '^faults: [0-9]+ of [0-9]+ caught' "$out" | tail -n 1)")
rm -f "$out"
[ "$rc" -eq 0 ] || failed+=("deliberate faults (quick)")
stage_time "deliberate faults (quick)"
suite "address+undefined sanitizers" build/asan asan 'unit|integration' "${asan_args[@]}"
suite "thread sanitizer" build/tsan tsan 'unit|tsan' "${tsan_args[@]}"
# A build that requires signed packages, with the test-only keys: the unit
# suite, the signed suites on every transport and the emulator's signed set
# (its other suites and scenarios fetch unsigned packages, which such a build
# refuses). Its emulator run takes every job's slot (two guests); one slot
# more lets the signature stall tests (73 s, nearly all of it the stall's
# own wait) run beside it instead of after it: 102 s against 157 s on two
# cores, the scenarios' largest share of a limit unchanged.
ctest_jobs=$((jobs + 1))
suite "signed packages" build/signed signed 'unit|signed|emulator' "${signed_args[@]}"
unset ctest_jobs

echo "=== static executable"
stage_start
await static
if build_static && file build/static/update | tee -a /dev/stderr | grep -q 'statically linked'; then
  summary+=("static executable: statically linked")
  out=$(mktemp)
  ctest --test-dir build/static --output-on-failure -j"$jobs" -L device 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  summary+=("static executable, device checks: $(grep -E 'tests passed|No tests were found' "$out" | tail -n 1)")
  rm -f "$out"
  [ "$rc" -eq 0 ] || failed+=("static executable, device checks")
else
  cat build/static.curl.log build/static.configure.log
  failed+=("static executable"); summary+=("static executable: FAILED")
fi
stage_time "static executable"

# The device build: static 32-bit ARM, its unit suite and device checks under
# qemu-arm-static, and the emulator's ARM guest scenarios: the device
# executable on Debian's armhf kernel with nandsim NAND.
echo "=== device executable (arm-linux-gnueabihf; qemu-arm-static and the ARM guest, full set $arm_full)"
stage_start
await device
if bash scripts/device-build.sh -DUPDATE_ARM_FULL_SET=$arm_full >build/device-build.log 2>&1; then
  tail -n 2 build/device-build.log
  # The ARM guests, too, leave the cores idle in the tool's waits (two used
  # about 37 % of two cores): three side by side took 230 s against 268 s
  # with two, their largest shares of a limit and of a bound unchanged.
  export EMU_JOBS=3
  run_tests "device (armhf: qemu-arm-static, ARM guest)" build/device 'unit|device|emulator' device "ARM guest"
  unset EMU_JOBS
  [ "$tests_rc" -eq 0 ] || failed+=("device")
else
  cat build/device-build.log
  failed+=("device (build)"); summary+=("device (armhf): build failed")
fi
stage_time "device"

# The keyed device executable: the signed set on the ARM guest (refused
# packages, a package swapped after its verdict, whole signed installs) and
# the signature and fetch unit tests under qemu-arm-static.
echo "=== signed device executable (arm-linux-gnueabihf; the ARM guest's signed set)"
stage_start
await device-signed
if build_device_signed; then
  run_tests "signed device (armhf: qemu-arm-static, ARM guest)" build/device-signed \
    '^(unit_sign|unit_fetch|emulator)$' "signed device" "ARM guest"
  [ "$tests_rc" -eq 0 ] || failed+=("signed device")
else
  cat build/device-signed.configure.log build/device-signed.build.log
  failed+=("signed device (build)"); summary+=("signed device (armhf): build failed")
fi
stage_time "signed device"

# Fuzzing: each parser of outside input under libFuzzer for a short fixed
# time (the longer run is scripts/fuzz.sh long).
echo "=== fuzz (quick)"
stage_start
await fuzz
out=$(mktemp)
bash scripts/fuzz.sh quick 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
summary+=("fuzz (quick): $(grep -E '^fuzz' "$out" | tail -n 1)")
rm -f "$out"
[ "$rc" -eq 0 ] || failed+=("fuzz")
stage_time "fuzz (quick)"

# What the background builder did, step by step (status and seconds).
if [ -n "$prebuild_pid" ]; then
  wait "$prebuild_pid"
  steps=()
  for tag in asan tsan signed static device device-signed fuzz; do
    [ -f "$prebuilt/$tag.rc" ] || continue
    read -r step_rc step_s <"$prebuilt/$tag.rc"
    steps+=("$tag $step_s s$([ "$step_rc" -eq 0 ] || echo " (failed: $prebuilt/$tag.log)")")
  done
  times+=("background builds (idle class, beside the host suite): $(printf '%s, ' "${steps[@]}" | sed 's/, $//')")
fi
for line in "${times[@]}"; do summary+=("time, $line"); done
summary+=("whole run: $((SECONDS / 60)) min $((SECONDS % 60)) s on $jobs core(s)")
echo
echo "=== summary"
printf '  %s\n' "${summary[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
