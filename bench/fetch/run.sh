#!/bin/sh
# Download throughput of the tool's HTTP fetch against curl -o, from the same
# loopback test server, on the same package (256 MiB by default), in one run.
# The tool is the real executable: update -mycloud URL all -check -w.
#
#   bench/fetch/run.sh BUILD_DIR [SIZE_MIB]
#
# Runs inside the fetch tests' isolation (own PID, mount and network
# namespaces; a private root with private /tmp, /var and /program), as root.
# A download's time runs from the request's arrival at the server to the
# last write of the downloaded file (its modification time), so the tool's
# relocation, worker start and package check do not count; the whole check
# run is shown as well. Prints both rates and how close the tool comes to
# the bound that the 1 ms pause after every write callback sets (libcurl
# hands over at most 16 KiB per callback).
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [SIZE_MIB]}" && pwd)
size=${2:-256}
if [ "$3" != "--inside" ]; then
    exec "$top/tests/integration/fetch/isolated.sh" "$0" "$build" "$size" --inside
fi
tool="$build/update"
mkpkg="$build/tools/mkpkg/mkpkg"
unset UPDATE_TEST_TIME_SCALE

# The device around the tool: a version file older than the package, and
# harmless service programs (a check-only HTTP run stops nothing anyway).
printf 'PUB:A1001P01\nINN:BENCH0\n' > /program/.version
mkdir -p /tmp/standin /tmp/www
for name in mt pg_ctl killall; do
    printf '#!/bin/sh\n' > /tmp/standin/$name
    chmod 755 /tmp/standin/$name
done
head -c $((size * 1024 * 1024 - 4096)) /dev/urandom > /tmp/program.img
"$mkpkg" create -o /tmp/www/big.bin --inner BENCH1 --pub A1001P02 --compat Unknown --program /tmp/program.img \
    > /dev/null
rm /tmp/program.img

/usr/bin/python3 "$top/tests/integration/servers/http_server.py" --root /tmp/www --port 8080 \
    --log /tmp/http.log --times /tmp/times.log > /tmp/server.out 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
while ! grep -q ready /tmp/server.out 2>/dev/null; do sleep 0.1; done
url=http://127.0.0.1:8080/files/big.bin

now() { date +%s.%N; }
arrival() { tail -n 1 /tmp/times.log | cut -d' ' -f1; }
written() { stat -c %.9Y "$1"; }

curl -s -o /tmp/curl.bin "$url"
curl_start=$(arrival)
curl_end=$(written /tmp/curl.bin)

t0=$(now)
PATH=/tmp/standin:$PATH "$tool" -mycloud "$url" all -check -w > /tmp/update.out 2>&1 || {
    cat /tmp/update.out
    exit 1
}
t1=$(now)
tool_start=$(arrival)
tool_end=$(written /tmp/Program.bin)
cmp /tmp/www/big.bin /tmp/curl.bin
cmp /tmp/www/big.bin /tmp/Program.bin
grep -qx 'Stat:0,DownladRate:100' /tmp/download_stat.log

# How many write callbacks (one pause each) the tool needed: count the
# pauses (the flow's few other sleeps are within the noise).
rm -f /tmp/Program.bin /tmp/download_stat.log /tmp/update_rate.log
calls=$(PATH=/tmp/standin:$PATH strace -f -c -e trace=clock_nanosleep,nanosleep "$tool" -mycloud "$url" all \
            -check -w 2>&1 >/dev/null | awk '$NF ~ /nanosleep/ {n += $4} END {print n + 0}')

awk -v s="$size" -v cs="$curl_start" -v ce="$curl_end" -v ts="$tool_start" -v te="$tool_end" \
    -v a="$t0" -v b="$t1" -v calls="$calls" 'BEGIN {
    bytes = s * 1048576
    curl = bytes / (ce - cs) / 1048576
    tool = bytes / (te - ts) / 1048576
    bound = 16384 * 1000 / 1048576
    printf "package            %d MiB\n", s
    printf "curl -o            %.2f s  %.1f MiB/s\n", ce - cs, curl
    printf "update (download)  %.2f s  %.1f MiB/s\n", te - ts, tool
    printf "update (whole run) %.2f s  (relocation, download, head, version and CRC check)\n", b - a
    printf "pause bound        %.1f MiB/s (16 KiB per callback, 1 ms pause each)\n", bound
    printf "tool / bound       %.0f %%\n", 100 * tool / bound
    printf "tool / curl        %.1f %%\n", 100 * tool / curl
    printf "write callbacks    %d (%.1f KiB each on average)\n", calls, bytes / (calls > 0 ? calls : 1) / 1024
    printf "pause floor        %.2f s for that many callbacks\n", calls / 1000
}'
