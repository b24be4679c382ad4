/*
 * The lean mbed TLS 3.6 configuration of the tool's static builds (it
 * replaces the library's own include/mbedtls/mbedtls_config.h, as Debian's
 * packaging edits that file; scripts/build-mbedtls.sh installs it with the
 * headers, so libcurl and the tool see the same options the library was
 * built with).
 *
 * What it is for, and nothing else:
 *  - HTTPS through libcurl: a TLS 1.2 client, ECDHE key exchange with RSA or
 *    ECDSA server certificates, AES-128/256-GCM (the suites
 *    TLS-ECDHE-{ECDSA,RSA}-WITH-AES-{128-GCM-SHA256,256-GCM-SHA384}), curves
 *    X25519, P-256 and P-384, server name indication, extended master
 *    secret;
 *  - X.509 parsing of the CA bundle and of server chains: RSA (PKCS#1 v1.5
 *    and PSS) and ECDSA signatures with SHA-256/384/512; SHA-1 so that the
 *    bundle's older roots (self-signed with SHA-1) still parse and anchor;
 *  - package signatures: SHA-256, ECDSA P-256 and RSA (>= 2048 bits)
 *    verification, PEM/DER public keys and the DER form for fingerprints;
 *  - the package builder's signing: PEM private keys (encrypted ones too),
 *    CTR-DRBG over the platform entropy (getrandom) for ECDSA's nonce and
 *    RSA's blinding.
 *
 * TLS 1.3 stays off: it would bring in mbed TLS's PSA crypto core (and
 * libcurl's PSA set-up) for a download that TLS 1.2 serves. No PSA crypto,
 * no error texts (libcurl then reports the numeric code), no debug output,
 * no server side. The deprecated interfaces stay available (the default).
 */
#ifndef UPDATE_MBEDTLS_CONFIG_H
#define UPDATE_MBEDTLS_CONFIG_H

/* Platform */
#define MBEDTLS_HAVE_ASM
#define MBEDTLS_HAVE_TIME
#define MBEDTLS_HAVE_TIME_DATE
#define MBEDTLS_FS_IO

/* Big numbers, elliptic curves, public keys */
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_NIST_OPTIM
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_DP_SECP384R1_ENABLED
#define MBEDTLS_ECP_DP_CURVE25519_ENABLED
#define MBEDTLS_ECDH_C
#define MBEDTLS_ECDSA_C
#define MBEDTLS_RSA_C
#define MBEDTLS_PKCS1_V15
#define MBEDTLS_PKCS1_V21
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_WRITE_C
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_PARSE_C
#define MBEDTLS_PEM_WRITE_C

/* Hashes, cipher, random numbers */
#define MBEDTLS_MD_C
#define MBEDTLS_SHA1_C
#define MBEDTLS_SHA224_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA384_C
#define MBEDTLS_SHA512_C
#define MBEDTLS_AES_C
#define MBEDTLS_GCM_C
#define MBEDTLS_CIPHER_C
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_CTR_DRBG_C

/* X.509 */
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C
#define MBEDTLS_X509_RSASSA_PSS_SUPPORT

/* TLS 1.2 client */
#define MBEDTLS_SSL_TLS_C
#define MBEDTLS_SSL_CLI_C
#define MBEDTLS_SSL_PROTO_TLS1_2
#define MBEDTLS_KEY_EXCHANGE_ECDHE_RSA_ENABLED
#define MBEDTLS_KEY_EXCHANGE_ECDHE_ECDSA_ENABLED
#define MBEDTLS_SSL_SERVER_NAME_INDICATION
#define MBEDTLS_SSL_EXTENDED_MASTER_SECRET
#define MBEDTLS_SSL_KEEP_PEER_CERTIFICATE

/* The package builder's encrypted signing keys: PKCS#8 (PBES2 with 3DES or
 * AES) and traditional PEM encryption (AES or 3DES, its key derived with
 * MD5). CBC is there for those keys only: TLS offers the GCM suites listed
 * here and no other. */
#define MBEDTLS_CIPHER_MODE_CBC
#define MBEDTLS_PKCS5_C
#define MBEDTLS_DES_C
#define MBEDTLS_MD5_C
#define MBEDTLS_SSL_CIPHERSUITES                                                          \
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384, MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384, \
        MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256, MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256

/* The version, for libcurl's and the tool's version texts */
#define MBEDTLS_VERSION_C

#endif /* UPDATE_MBEDTLS_CONFIG_H */
