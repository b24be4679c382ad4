#!/bin/sh
# Download throughput of the tool's HTTP fetch against curl -o, from the same
# loopback test server, on the same 256 MiB file, in one run.
#
#   bench/fetch/run.sh BUILD_DIR [SIZE_MIB]
#
# Runs inside the fetch tests' isolation (own PID, mount and network
# namespaces; private /tmp and /var), as root. Prints both rates and how
# close the tool comes to the bound that the 1 ms pause after every write
# callback sets (libcurl hands over at most 16 KiB per callback).
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [SIZE_MIB]}" && pwd)
size=${2:-256}
if [ "$3" != "--inside" ]; then
    exec "$top/tests/integration/fetch/isolated.sh" "$0" "$build" "$size" --inside
fi
probe="$build/tests/integration/fetch/fetch_probe"
mkdir -p /tmp/www
head -c $((size * 1024 * 1024)) /dev/urandom > /tmp/www/big.bin
/usr/bin/python3 "$top/tests/integration/servers/http_server.py" --root /tmp/www --port 8080 \
    --log /tmp/http.log > /tmp/server.out 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
while ! grep -q ready /tmp/server.out 2>/dev/null; do sleep 0.1; done
url=http://127.0.0.1:8080/files/big.bin

now() { date +%s.%N; }
t0=$(now); curl -s -o /tmp/curl.bin "$url"; t1=$(now)
"$probe" http "$url" > /tmp/probe.out; t2=$(now)
cmp /tmp/www/big.bin /tmp/curl.bin
cmp /tmp/www/big.bin /tmp/Program.bin
grep -q 'result=0' /tmp/probe.out

# How many write callbacks (one pause each) the tool needed: count the pauses.
rm -f /tmp/Program.bin
calls=$(strace -f -c -e trace=clock_nanosleep,nanosleep "$probe" http "$url" 2>&1 >/dev/null |
        awk '$NF ~ /nanosleep/ {n += $(NF-1)} END {print n + 0}')

awk -v s="$size" -v a="$t0" -v b="$t1" -v c="$t2" -v calls="$calls" 'BEGIN {
    bytes = s * 1048576
    curl = bytes / (b - a) / 1048576
    tool = bytes / (c - b) / 1048576
    bound = 16384 * 1000 / 1048576
    printf "file               %d MiB\n", s
    printf "curl -o            %.2f s  %.1f MiB/s\n", b - a, curl
    printf "update (HTTP)      %.2f s  %.1f MiB/s\n", c - b, tool
    printf "pause bound        %.1f MiB/s (16 KiB per callback, 1 ms pause each)\n", bound
    printf "tool / bound       %.0f %%\n", 100 * tool / bound
    printf "write callbacks    %d (%.1f KiB each on average)\n", calls, bytes / (calls > 0 ? calls : 1) / 1024
    printf "pause floor        %.2f s for that many callbacks\n", calls / 1000
}'
