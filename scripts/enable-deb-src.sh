#!/usr/bin/env bash
# Makes `apt-get source` work: adds deb-src entries that mirror the enabled
# Debian package sources of this release (same URIs, suites, components, keys).
# Does nothing when source packages are already known to apt.
set -euo pipefail
if apt-cache showsrc "${1:-curl}" 2>/dev/null | grep '^Package:' >/dev/null; then
  exit 0
fi
. /etc/os-release
codename="${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"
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
