#!/bin/sh
# Runs a command in fresh PID, mount and network namespaces, with private
# tmpfs on /tmp and /var (and /var/log), and only a loopback device: whatever
# the tool removes, kills or writes, and every server a test starts, stays in.
set -e
if [ "$1" != "--inside" ]; then
    exec unshare --pid --mount --net --fork --mount-proc "$0" --inside "$@"
fi
shift
mount --make-rprivate /
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=0755 tmpfs /var
mkdir -p /var/log
ip link set lo up
exec "$@"
