#!/bin/sh
# A rollout to N recorders at once over links that cut a share of the
# connections (fleet.py says what it reports and the goal it checks).
#
#   bench/fleet/run.sh BUILD_DIR [--devices N] [--size MIB] [--fraction F] [--kinds stall,close,reset]
#
# Runs inside the fetch tests' isolation (own PID, mount and network
# namespaces, a private root), as root; each recorder gets PID and mount
# namespaces of its own within it. Needs nginx (scripts/packages/bench.txt).
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [OPTIONS]}" && pwd)
shift
exec "$top/tests/integration/fetch/isolated.sh" /usr/bin/python3 "$here/fleet.py" "$build" "$@"
