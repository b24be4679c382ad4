#!/usr/bin/env bash
# The main job: a whole update by TFTP on the emulated recorder.
#
# Installs what it needs, builds the tool, the package builder and the
# emulator, makes a sample package newer than the recorder's software, boots
# the emulator and runs "update -tftp 127.0.0.1 all" inside it with the
# tool's output shown as it goes; then prints the versions before and after,
# each partition written and whether it matches, and the reboot sequence.
#
#   emulator/demo.sh          the host build on the x86 guest
#   emulator/demo.sh --arm    the device build (static 32-bit ARM, scripts/device-build.sh)
#                             on the ARM guest: Debian's armhf kernel on QEMU's virt board
set -euo pipefail
cd "$(dirname "$0")/.."
# A checkout under /tmp, /var or /run runs through a bind mount elsewhere (the
# guest's own /tmp and /var would hide it), the same one as the test command's.
# It re-runs this script there with every argument, so it comes before them.
. scripts/relocate.sh
relocate_checkout emulator/demo.sh "$@"
guest=x86
if [ "${1:-}" = --arm ]; then
  guest=arm
  shift
fi
bash scripts/setup.sh
mkdir -p build
if [ "$guest" = arm ]; then
  build=build/device
  echo "demo: building the device executable and the ARM guest in $build"
  bash scripts/device-build.sh > "$build.build.log" 2>&1 || { tail -n 50 "$build.build.log"; exit 1; }
  tail -n 2 "$build.build.log"
  # The package builder of this tree is an ARM program too: it runs under
  # user-mode emulation here.
  run_tool=qemu-arm-static
  tool=$build/bin/update
else
  build=build/host
  echo "demo: building the tool and the emulator in $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build.configure.log" 2>&1 || {
    cat "$build.configure.log"; exit 1; }
  cmake --build "$build" -j"$(nproc)" > "$build.build.log" 2>&1 || { tail -n 50 "$build.build.log"; exit 1; }
  run_tool=
  tool=$build/update
fi

demo=$PWD/$build/emulator/demo
rm -rf "$demo"
/usr/bin/python3 emulator/demo/sample.py "$demo"

# The sample package: kernel, program and web control of emulator/demo/sample.py
# and this build's own update tool (the guest runs this build, whatever its
# machine), made by the package builder.
mkpkg=$build/tools/mkpkg/mkpkg
if [ -x "$mkpkg" ]; then
  mapfile -t texts < "$demo/package.args"
  $run_tool "$mkpkg" create -o "$demo/Program.bin" "${texts[@]}" --kernel "$demo/kernel.img" \
    --program "$demo/program.img" --activex "$demo/web.img" --tool "$tool" --allow-foreign-tool
  echo "demo: sample package $demo/Program.bin:"
  $run_tool "$mkpkg" show "$demo/Program.bin" | sed 's/^/  /'
else
  echo "demo: there is no package builder (tools/mkpkg) in this tree, so no sample package can be made;"
  echo "demo: the update below runs against a TFTP server that holds no Program.bin."
fi

echo "demo: booting the emulated recorder (QEMU, software emulation, $guest guest)"
EMU_DEMO_DIR=$demo /usr/bin/python3 emulator/harness/emu.py --conf "$build/emulator/emu.conf" \
  run --show --out "$build/emulator/demo-out" --scenario-file emulator/demo/tftp_all.py
