#!/usr/bin/env bash
# Fetches Debian's source package of one upstream release into DIR with
# `apt-get source`: the newest Debian revision of it that apt knows and the
# mirror serves (a revision just announced in the index may not be on the
# mirror yet; the one before it is taken then). Prints the version fetched.
# Does nothing but print it when that version's files are already in DIR.
#
#   scripts/fetch-source.sh PACKAGE UPSTREAM DIR
set -euo pipefail
pkg="$1" upstream="$2" dir="$3"
mapfile -t versions < <(apt-cache showsrc "$pkg" |
  awk -v up="$upstream" '/^Version:/ && index($2, up "-") == 1 { print $2 }' | sort -V -r -u)
if [ "${#versions[@]}" -eq 0 ]; then
  echo "$0: Debian's sources carry no $pkg $upstream (scripts/versions.sh); they offer:" >&2
  apt-cache madison "$pkg" | grep Sources >&2 || true
  exit 1
fi
cd "$dir"
for version in "${versions[@]}"; do
  dsc="${pkg}_${version#*:}.dsc"
  if [ -f "$dsc" ] || apt-get source --download-only "$pkg=$version" >&2; then
    echo "$version"
    exit 0
  fi
  echo "$0: $pkg $version not on the mirror, trying the revision before it" >&2
done
echo "$0: no revision of $pkg $upstream could be fetched" >&2
exit 1
