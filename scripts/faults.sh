#!/usr/bin/env bash
# Every deliberate fault of tests/faults/table.py, each in a scratch copy of the
# tree, against the tests that should catch it; fails when any survives.
# Arguments go to tests/faults/run.py (--quick, --every-test, fault names).
set -uo pipefail
cd "$(dirname "$0")/.."

# A checkout under /tmp, /var or /run is tested through a bind mount elsewhere.
. scripts/relocate.sh
relocate_checkout scripts/faults.sh "$@"
start=$SECONDS
python3 tests/faults/run.py "$@"
rc=$?
# The faults in code that only a build with package keys has.
python3 tests/faults/run.py --keyed "$@" || rc=1
echo "faults: whole run $((SECONDS - start)) s on $(nproc) core(s)"
exit $rc
