#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine (as root).
# Each area lists its Debian packages in scripts/packages/*.txt (one per line, # comments);
# NAME:ARCH names a package of another architecture (the device's armhf libraries).
#   scripts/setup.sh [AREA...]   only the named areas' lists (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
lists=(scripts/packages/*.txt)
if [ "$#" -gt 0 ]; then
  lists=()
  for area in "$@"; do lists+=("scripts/packages/$area.txt"); done
fi
mapfile -t pkgs < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
    fi
  done
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
