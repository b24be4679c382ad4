#!/usr/bin/env bash
# The whole test suite from a clean clone: installs what it needs, builds the
# host, sanitizer, signed, static and device variants and runs every suite
# through CTest.
set -uo pipefail
cd "$(dirname "$0")/.."

# A checkout under /tmp, /var or /run is tested through a bind mount elsewhere.
. scripts/relocate.sh
relocate_checkout scripts/test.sh
bash scripts/setup.sh || exit 1
jobs=$(nproc)
failed=()
summary=()

# suite NAME BUILD_DIR CTEST_LABEL_REGEX [CMAKE_ARGS...]
suite() {
  local name=$1 dir=$2 labels=$3
  shift 3
  echo "=== $name: configure and build ($dir)"
  if ! cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    failed+=("$name (configure)"); summary+=("$name: configure failed"); return
  fi
  if ! cmake --build "$dir" -j"$jobs"; then
    failed+=("$name (build)"); summary+=("$name: build failed"); return
  fi
  echo "=== $name: tests"
  local out timing=$dir/emulator/out/timing.txt
  out=$(mktemp)
  rm -f "$timing"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" -L "$labels" 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  summary+=("$name: $(grep -E 'tests passed|No tests were found' "$out" | tail -n 1)")
  rm -f "$out"
  # Each emulator scenario's time against its limit: a limit grown tight
  # shows here before it fails.
  if [ -f "$timing" ]; then
    echo "=== $name: emulator scenarios, time and share of their time limit"
    cat "$timing"
    summary+=("$name: emulator, $(grep "^largest share" "$timing" | paste -sd ";" - | sed "s/;/; /")")
  fi
  [ "$rc" -eq 0 ] || failed+=("$name")
}

mkdir -p build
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
export EMU_JOBS=3
suite "host" build/host '.*' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_TEST_HOOKS=ON
unset EMU_JOBS
# The quick subset of the deliberate faults (all of them: scripts/faults.sh),
# each in a scratch copy of the tree and of build/host. The host suite has just
# run the same tests on the unchanged tree, so the runner skips that baseline.
echo "=== deliberate faults (quick subset)"
out=$(mktemp)
python3 tests/faults/run.py --quick --no-baseline 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
summary+=("deliberate faults (quick): $(grep -E '^faults: [0-9]+ of [0-9]+ caught' "$out" | tail -n 1)")
rm -f "$out"
[ "$rc" -eq 0 ] || failed+=("deliberate faults (quick)")
lean=(-DUPDATE_EMULATOR=OFF -DUPDATE_BENCH=OFF)
suite "address+undefined sanitizers" build/asan 'unit|integration' -DCMAKE_BUILD_TYPE=Debug -DUPDATE_SANITIZE=address -DUPDATE_TEST_HOOKS=ON "${lean[@]}"
suite "thread sanitizer" build/tsan 'unit|tsan' -DCMAKE_BUILD_TYPE=Debug -DUPDATE_SANITIZE=thread -DUPDATE_TEST_HOOKS=ON "${lean[@]}"
# A build that requires signed packages, with the test-only keys: the unit
# suite, the signed suites on every transport and the emulator's signed set
# (its other suites and scenarios fetch unsigned packages, which such a build
# refuses).
keys="$PWD/tests/sign/keys/test-only-ec.pub.pem;$PWD/tests/sign/keys/test-only-rsa.pub.pem"
suite "signed packages" build/signed 'unit|signed|emulator' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_TEST_HOOKS=ON "-DUPDATE_PACKAGE_KEYS=$keys" -DUPDATE_BENCH=OFF

echo "=== static executable"
host_triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if bash scripts/build-curl-mbedtls.sh "$host_triplet" "build/deps/curl-$host_triplet" >build/static.curl.log 2>&1 &&
   cmake -S . -B build/static -DUPDATE_STATIC=ON "${lean[@]}" >build/static.configure.log 2>&1 &&
   cmake --build build/static -j"$jobs" --target update https_probe && file build/static/update | tee -a /dev/stderr | grep -q 'statically linked'; then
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

# The device build: static 32-bit ARM, its unit suite and device checks under
# qemu-arm-static, and the emulator's ARM guest scenarios: the device
# executable on Debian's armhf kernel with nandsim NAND.
# UPDATE_ARM_FULL=1 runs the ARM guest's full set (every power cut phase and
# the rest of the scenarios that apply there) instead of the default set.
arm_full=OFF
[ "${UPDATE_ARM_FULL:-0}" = 1 ] && arm_full=ON
echo "=== device executable (arm-linux-gnueabihf; qemu-arm-static and the ARM guest, full set $arm_full)"
if bash scripts/device-build.sh -DUPDATE_ARM_FULL_SET=$arm_full >build/device-build.log 2>&1; then
  tail -n 2 build/device-build.log
  out=$(mktemp)
  timing=build/device/emulator/out/timing.txt
  rm -f "$timing"
  ctest --test-dir build/device --output-on-failure -j"$jobs" -L 'unit|device|emulator' 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  summary+=("device (armhf: qemu-arm-static, ARM guest): $(grep -E 'tests passed|No tests were found' "$out" | tail -n 1)")
  rm -f "$out"
  if [ -f "$timing" ]; then
    echo "=== device: ARM guest scenarios, time and share of their time limit"
    cat "$timing"
    summary+=("device: ARM guest, $(grep "^largest share" "$timing" | paste -sd ";" - | sed "s/;/; /")")
  fi
  [ "$rc" -eq 0 ] || failed+=("device")
else
  cat build/device-build.log
  failed+=("device (build)"); summary+=("device (armhf): build failed")
fi

# The keyed device executable (the test-only keys, and the test hooks for the
# pause after the verdict): the signed set on the ARM guest (refused
# packages, a package swapped after its verdict, whole signed installs) and
# the signature and fetch unit tests under qemu-arm-static. It reuses the
# device build's armhf libcurl, mbed TLS and ARM guest and builds only the
# targets those tests run.
echo "=== signed device executable (arm-linux-gnueabihf; the ARM guest's signed set)"
timing=build/device-signed/emulator/out/timing.txt
rm -f "$timing"
if cmake -S . -B build/device-signed -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_CURL_PREFIX="$PWD/build/deps/curl-arm-linux-gnueabihf" \
     -DUPDATE_ARM_GUEST="$PWD/build/deps/arm-guest" "-DUPDATE_PACKAGE_KEYS=$keys" -DUPDATE_TEST_HOOKS=ON \
     -DUPDATE_BENCH=OFF >build/device-signed.configure.log 2>&1 &&
   cmake --build build/device-signed -j"$jobs" --target update mkpkg emulator unit_sign unit_fetch \
     >build/device-signed.build.log 2>&1; then
  out=$(mktemp)
  ctest --test-dir build/device-signed --output-on-failure -j"$jobs" -L '^(unit_sign|unit_fetch|emulator)$' 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  summary+=("signed device (armhf: qemu-arm-static, ARM guest): $(grep -E 'tests passed|No tests were found' "$out" | tail -n 1)")
  rm -f "$out"
  if [ -f "$timing" ]; then
    echo "=== signed device: ARM guest scenarios, time and share of their time limit"
    cat "$timing"
    summary+=("signed device: ARM guest, $(grep "^largest share" "$timing" | paste -sd ";" - | sed "s/;/; /")")
  fi
  [ "$rc" -eq 0 ] || failed+=("signed device")
else
  cat build/device-signed.configure.log build/device-signed.build.log
  failed+=("signed device (build)"); summary+=("signed device (armhf): build failed")
fi

# Fuzzing: each parser of outside input under libFuzzer for a short fixed
# time (the longer run is scripts/fuzz.sh long).
echo "=== fuzz (quick)"
out=$(mktemp)
bash scripts/fuzz.sh quick 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
summary+=("fuzz (quick): $(grep -E '^fuzz' "$out" | tail -n 1)")
rm -f "$out"
[ "$rc" -eq 0 ] || failed+=("fuzz")

summary+=("whole run: $((SECONDS / 60)) min $((SECONDS % 60)) s on $jobs core(s)")
echo
echo "=== summary"
printf '  %s\n' "${summary[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
