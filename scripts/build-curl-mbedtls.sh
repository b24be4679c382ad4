#!/usr/bin/env bash
# Builds a lean static libcurl over mbed TLS from Debian's own curl source
# package (fetched with `apt-get source`, Debian's patches applied as its
# packaging does), for one target: HTTP and HTTPS only, no other protocol and
# no optional library. The version is pinned in scripts/versions.sh.
#
#   scripts/build-curl-mbedtls.sh TRIPLET PREFIX
#
# TRIPLET is a Debian multiarch triplet (arm-linux-gnueabihf for the device,
# the machine's own for a fully static host build). The target's mbed TLS is
# the lean static one that scripts/build-mbedtls.sh builds (first, when it is
# not up to date) in build/deps/mbedtls-TRIPLET. The result (lib/libcurl.a,
# include/curl/) lands in PREFIX and is kept there: a second run with the same
# source version, mbed TLS and configuration does nothing.
set -euo pipefail
. "$(dirname "$0")/dep-build-args.sh"
mbedtls_prefix="$deps/mbedtls-$triplet"

# The CA bundle that libcurl reads by default; the tool sets no TLS option.
ca_bundle=/etc/ssl/certs/ca-certificates.crt

# Everything not needed for a plain HTTP(S) download is left out.
config=(
  --disable-shared --enable-static --with-pic
  --disable-dependency-tracking --disable-silent-rules
  --enable-http --disable-ftp --disable-file --disable-ldap --disable-ldaps
  --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3
  --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt
  --disable-websockets --disable-ipfs
  --disable-proxy --disable-cookies --disable-alt-svc --disable-hsts --disable-doh
  --disable-mime --disable-netrc --disable-dateparse --disable-unix-sockets
  --disable-digest-auth --disable-kerberos-auth --disable-negotiate-auth --disable-aws
  --disable-ntlm --disable-tls-srp
  --disable-sspi --disable-ares --disable-verbose --disable-manual
  --disable-libcurl-option --disable-progress-meter --disable-get-easy-options
  --disable-headers-api --disable-dnsshuffle --disable-versioned-symbols
  --enable-ipv6 --enable-threaded-resolver --enable-symbol-hiding
  --with-mbedtls="$mbedtls_prefix"
  --with-ca-bundle="$ca_bundle" --without-ca-path --without-ca-fallback
  --without-zlib --without-brotli --without-zstd --without-libpsl
  --without-libgsasl --without-libssh2 --without-libssh --without-wolfssh
  --without-librtmp --without-libidn2 --without-winidn --without-nghttp2
  --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3
  --without-zsh-functions-dir --without-fish-functions-dir
)
cflags="-Os -ffunction-sections -fdata-sections"

build_type="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)"
if [ "$triplet" = "$(dpkg-architecture -qDEB_BUILD_MULTIARCH)" ]; then
  cc=gcc
  host_opt=()
else
  cc="$triplet-gcc"
  host_opt=(--build="$build_type" --host="$triplet")
fi
command -v "$cc" >/dev/null || { echo "$0: no compiler $cc" >&2; exit 1; }
bash "$root/scripts/build-mbedtls.sh" "$triplet" "$mbedtls_prefix"

# Debian's source package, through apt (deb-src entries added when missing).
mkdir -p "$deps/src"
"$root/scripts/enable-deb-src.sh" curl "$curl_release"
version="$(bash "$root/scripts/fetch-source.sh" curl "$curl_upstream" "$deps/src")"
upstream="${version%-*}"
upstream="${upstream#*:}"
src="$deps/src/curl-$version"
stamp_text="curl $version|$triplet|$cc|$cflags|${config[*]}|$(cat "$mbedtls_prefix/.config-stamp")"
if [ -f "$prefix/lib/libcurl.a" ] && [ "$(cat "$prefix/.config-stamp" 2>/dev/null)" = "$stamp_text" ]; then
  echo "lean libcurl $version for $triplet is up to date in $prefix"
  exit 0
fi

if [ ! -f "$src/.prepared" ]; then
  rm -rf "$src"
  dpkg-source --skip-patches -x "$deps/src/curl_${version#*:}.dsc" "$src"
  # Debian's packaging applies its whole series (the GnuTLS flavour's
  # renames only take effect in a GnuTLS build; the two older releases'
  # series popped for their OpenSSL flavour are left out).
  (cd "$src" &&
    sed -e 's/#.*//' -e '/^[[:space:]]*$/d' debian/patches/series |
      grep -v -e '^90_gnutls.patch$' -e '^99_nss.patch$' |
      while read -r patch _; do patch -p1 --quiet --forward <"debian/patches/$patch"; done)
  # Like Debian's own build, regenerate the build system after patching.
  (cd "$src" && autoreconf -fi >/dev/null)
  touch "$src/.prepared"
fi

work="$deps/build-curl-$triplet"
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"
CC="$cc" CFLAGS="$cflags" CPPFLAGS="-DCURL_PATCHSTAMP=\\\"$version\\\"" \
  "$src/configure" "${host_opt[@]}" --prefix="$prefix" "${config[@]}" >configure.log 2>&1 ||
  { tail -40 configure.log >&2; exit 1; }
grep -E '^  (SSL|Protocols|Features|ca cert bundle|ca cert path|ca fallback|zlib|brotli|zstd|IDN|PSL|HTTP2|HTTP3|SSH|ldap)' configure.log >summary.txt || true
make -C lib -j"$jobs" >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
make -C lib install >/dev/null
make -C include install >/dev/null
make install-pkgconfigDATA install-binSCRIPTS >/dev/null
printf '%s' "$stamp_text" >"$prefix/.config-stamp"
cp summary.txt "$prefix/configure-summary.txt"
echo "lean libcurl $version (upstream $upstream) for $triplet in $prefix"
cat summary.txt
