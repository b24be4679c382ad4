#!/usr/bin/env bash
# Makes `apt-get source` work: adds deb-src entries that mirror the enabled
# Debian package sources of this release (same URIs, suites, components, keys).
# Does nothing when source packages are already known to apt.
#
#   scripts/enable-deb-src.sh [PACKAGE [RELEASE]]
#
# With RELEASE (a later Debian release's code name, e.g. trixie) it adds that
# release's source packages only (RELEASE, RELEASE-updates, RELEASE-security;
# same mirrors and keys as this release's): deb-src and no binary entry, so
# apt can fetch a source package from it but never installs or upgrades a
# package from it. Does nothing when apt already knows PACKAGE from RELEASE.
set -euo pipefail
. /etc/os-release
codename="${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"
if [ "$#" -ge 2 ] && [ "$2" != "$codename" ]; then
  pkg="$1" release="$2"
  if apt-cache madison "$pkg" 2>/dev/null | grep -E " $release(-[a-z]+)?/[^ ]+ Sources\$" >/dev/null; then
    exit 0
  fi
  # The mirror and key of this release's archive and of its security archive.
  entries="$(
    {
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        awk -v code="$codename" '
          function flush() {
            if (isdeb && enabled && uri != "") {
              if (main) print "main", uri, key
              if (sec) print "security", uri, key
            }
            isdeb = 0; main = 0; sec = 0; enabled = 1; uri = ""; key = "-"
          }
          BEGIN { flush() }
          /^[ \t]*$/ { flush(); next }
          /^#/ { next }
          $1 == "Types:" { for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1 }
          $1 == "URIs:" { uri = $2 }
          $1 == "Signed-By:" && NF == 2 { key = $2 }
          $1 == "Enabled:" && tolower($2) == "no" { enabled = 0 }
          $1 == "Suites:" { for (i = 2; i <= NF; i++) { if ($i == code) main = 1; if ($i == code "-security") sec = 1 } }
          END { flush() }
        ' "$f"
      done
      if [ -e /etc/apt/sources.list ]; then
        awk -v code="$codename" '$1 == "deb" {
            key = "-"; j = 2
            if ($2 ~ /^\[/) { for (; j <= NF; j++) { if ($j ~ /^\[?signed-by=/) { key = $j; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) } if ($j ~ /\]$/) { j++; break } } }
            if ($(j + 1) == code) print "main", $j, key
            if ($(j + 1) == code "-security") print "security", $j, key
          }' /etc/apt/sources.list
      fi
    } | awk '!seen[$1]++'
  )"
  main_line="$(printf '%s\n' "$entries" | awk '$1 == "main"')"
  [ -n "$main_line" ] || { echo "$0: no Debian archive entry for $codename to take the mirror from" >&2; exit 1; }
  out="/etc/apt/sources.list.d/update-deb-src-$release.sources"
  tmp="$(mktemp)"
  trap 'rm -f "$tmp"' EXIT
  printf '%s\n' "$entries" | while read -r kind uri key; do
    [ -n "$kind" ] || continue
    [ "$key" != "-" ] || key=/usr/share/keyrings/debian-archive-keyring.gpg
    if [ "$kind" = main ]; then suites="$release $release-updates"; else suites="$release-security"; fi
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n\n' "$uri" "$suites" "$key"
  done >"$tmp"
  install -m 0644 "$tmp" "$out"
  apt-get update -q
  exit 0
fi
if apt-cache showsrc "${1:-curl}" 2>/dev/null | grep '^Package:' >/dev/null; then
  exit 0
fi
out=/etc/apt/sources.list.d/update-deb-src.sources
list=/etc/apt/sources.list.d/update-deb-src.list
tmp="$(mktemp)"
trap 'rm -f "$tmp"' EXIT
# deb822 files: copy every stanza of type deb for this release, as deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && [ "$f" != "$out" ] || continue
  awk -v code="$codename" '
    function flush() {
      if (n > 0 && isdeb && ours && enabled) {
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Types:/) print "Types: deb-src"; else print lines[i]
        }
        print ""
      }
      n = 0; isdeb = 0; ours = 0; enabled = 1
    }
    BEGIN { n = 0; enabled = 1 }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    {
      lines[++n] = $0
      if ($1 == "Types:") { for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1 }
      if ($1 == "Suites:") { for (i = 2; i <= NF; i++) if ($i == code || index($i, code "-") == 1) ours = 1 }
      if ($1 == "Enabled:" && tolower($2) == "no") enabled = 0
    }
    END { flush() }
  ' "$f" >>"$tmp"
done
if [ -s "$tmp" ]; then
  install -m 0644 "$tmp" "$out"
fi
# One-line format: mirror each "deb" line of this release as "deb-src".
if [ -e /etc/apt/sources.list ]; then
  awk -v code="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i == code || index($i, code "-") == 1) { sub(/^deb/, "deb-src"); print; next } }' \
    /etc/apt/sources.list >"$tmp"
  if [ -s "$tmp" ]; then
    install -m 0644 "$tmp" "$list"
  fi
fi
apt-get update -q
