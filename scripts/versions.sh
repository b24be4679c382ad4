# The Debian source packages that the static builds (device, fully static
# host) and mkpkg's and the keyed build's signature code are made from, each
# pinned here and nowhere else: the upstream release, and the Debian release
# whose sources carry it (scripts/enable-deb-src.sh adds that release's
# deb-src entries). The newest Debian revision of that upstream release is
# taken, so Debian's own security patches to it come along. Sourced by
# scripts/build-mbedtls.sh and scripts/build-curl-mbedtls.sh.

# mbed TLS 3.6 LTS, from Debian 13 (trixie). A newer 3.6 release: change the
# version here (apt-cache madison mbedtls lists what Debian offers).
mbedtls_upstream=3.6.6 mbedtls_release=trixie
# libcurl, from Debian 13 (trixie): Debian 12's 7.88.1 sets up mbed TLS in an order
# that 3.6 refuses (mbedtls_ssl_setup() before the random source is set).
curl_upstream=8.14.1 curl_release=trixie
