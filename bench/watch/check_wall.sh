#!/bin/sh
# Wall time of a whole -check of a 1 MiB package from a local directory: the
# real executable from its start to its exit, the median of several runs.
# Most of it is the run's own waiting, not its work: the watch ends the run
# as soon as the worker publishes its end.
#
#   bench/watch/check_wall.sh BUILD_DIR [RUNS]
#
# Runs inside the fetch tests' isolation (own PID, mount and network
# namespaces; a private root with private /tmp, /var and /program), as root.
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: check_wall.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-7}
if [ "$3" != "--inside" ]; then
    exec "$top/tests/integration/fetch/isolated.sh" "$0" "$build" "$runs" --inside
fi
tool="$build/update"
mkpkg="$build/tools/mkpkg/mkpkg"
unset UPDATE_TEST_TIME_SCALE UPDATE_TEST_WATCH_TICK

printf 'PUB:A1001P01\nINN:BENCH0\n' > /program/.version
mkdir -p /tmp/usb /var/runtime/log
head -c $((1024 * 1024 - 4096)) /dev/urandom > /tmp/program.img
"$mkpkg" create -o /tmp/usb/Program.bin --inner BENCH1 --pub A1001P02 --compat Unknown --program /tmp/program.img \
    > /dev/null
rm /tmp/program.img

now() { date +%s.%N; }
: > /tmp/times
i=0
while [ "$i" -lt "$runs" ]; do
    t0=$(now)
    "$tool" -local /tmp/usb program -check > /tmp/update.out 2>&1 || {
        cat /tmp/update.out
        exit 1
    }
    t1=$(now)
    echo "$t0 $t1" | awk '{ printf "%.4f\n", $2 - $1 }' >> /tmp/times
    i=$((i + 1))
done
sort -n /tmp/times | awk -v n="$runs" '{ t[NR] = $1 } END {
    printf "runs               %d\n", n
    printf "fastest            %.3f s\n", t[1]
    printf "median             %.3f s\n", t[int((n + 1) / 2)]
    printf "slowest            %.3f s\n", t[n]
}'
