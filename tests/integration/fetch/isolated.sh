#!/bin/sh
# Runs a command in fresh PID, mount and network namespaces, chrooted into a
# private root, as the child of a small init (ns_init.py) that is process 1.
#
# The root holds the machine's top-level folders bound read-only (so the
# build, the sources and the system programs are where they always are),
# private tmpfs on /tmp, /var, /run (no socket of the machine's services is
# reachable) and /program (the recorder's version file lives there), a /dev with only null, zero, full, random and urandom (no
# flash devices to write), a fresh /proc of the new PID namespace, and only
# a loopback device. Whatever the tool removes, kills, signals or writes
# stays in.
set -e
if [ "$1" != "--inside" ]; then
    exec unshare --pid --mount --net --fork --kill-child "$0" --inside "$@"
fi
shift
here=$(cd "$(dirname "$0")" && pwd)
mount --make-rprivate /
# The new root is built in a private /tmp, which hides the machine's.
mount -t tmpfs -o mode=0755 tmpfs /tmp
root=/tmp/root
mkdir "$root"
mount -t tmpfs -o mode=0755 tmpfs "$root"
for entry in /* /.[!.]*; do
    name=${entry#/}
    # /mnt holds the machine's own mounts, which the tests do not need.
    case $name in proc | sys | dev | tmp | var | run | program | mnt | lost+found) continue ;; esac
    if [ -L "$entry" ]; then
        ln -s "$(readlink "$entry")" "$root/$name"
    elif [ -d "$entry" ]; then
        mkdir "$root/$name"
        mount --rbind "$entry" "$root/$name"
        mount -o remount,bind,ro "$root/$name"
    fi
done
mkdir "$root/proc" "$root/dev" "$root/tmp" "$root/var" "$root/run" "$root/program"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$root/var"
mkdir -p "$root/var/log"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mount -t tmpfs -o mode=0755 tmpfs "$root/program"
mount -t tmpfs -o mode=0755 tmpfs "$root/dev"
for node in null zero full random urandom; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
done
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mkdir "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
ip link set lo up
exec chroot "$root" /bin/sh -c 'cd "$1" && shift && exec /usr/bin/python3 "$0" "$@"' "$here/ns_init.py" "$PWD" "$@"
