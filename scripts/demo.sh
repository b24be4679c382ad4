#!/usr/bin/env bash
# The main job: a whole update by TFTP on the emulated recorder (emulator/demo.sh;
# --arm: the device executable on the ARM guest).
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash emulator/demo.sh "$@"
