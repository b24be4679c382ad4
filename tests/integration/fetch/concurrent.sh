#!/bin/sh
# Runs test suites of test_fetch.py at the same time, each in its own
# isolated namespaces (isolated.sh), and fails when any of them fails. For
# suites that mostly wait (the 30-second low-speed stalls), so that together
# they hold one test slot for the time of the longest.
#
#   concurrent.sh SUITE...
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pids=""
for suite in "$@"; do
    "$here/isolated.sh" /usr/bin/python3 -m unittest -v "test_fetch.$suite" > "$out/$suite" 2>&1 &
    pids="$pids $!"
done
status=0
for pid in $pids; do
    wait "$pid" || status=1
done
for suite in "$@"; do
    echo "=== $suite"
    cat "$out/$suite"
done
exit $status
