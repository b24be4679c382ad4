#!/usr/bin/env bash
# The main job: builds the tool and shows what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x emulator/demo.sh ]; then
  exec bash emulator/demo.sh
fi
bash scripts/setup.sh
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"$(nproc)" --target update
echo "The recorder emulator is not part of this tree yet: showing the informational commands only."
echo "\$ update -h"
build/host/update -h || true
echo "\$ update -v"
build/host/update -v || true
