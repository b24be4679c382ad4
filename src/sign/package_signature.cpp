#include "sign/package_signature.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include "common/handles.h"

// Key parsing, hashing, signing and verification here use mbed TLS's own
// implementations, which need no set-up. With PSA crypto in the library's
// configuration they would go through PSA and need psa_crypto_init() first;
// scripts/mbedtls_config.h keeps it out.
#if defined(MBEDTLS_PSA_CRYPTO_C) || defined(MBEDTLS_USE_PSA_CRYPTO)
#error "mbed TLS configured with PSA crypto: the signature code does not initialise it"
#endif
#if MBEDTLS_VERSION_MAJOR != 3
#error "the signature code is written for mbed TLS 3"
#endif

namespace {

// The piece the hash reads at a time: memory stays flat whatever the package size.
constexpr size_t kHashChunk = 64 * 1024;
constexpr size_t kRsaMinBits = 2048;
// A DER SubjectPublicKeyInfo of RSA-8192 fits well within this.
constexpr size_t kDerKeyMax = 2048;

class PublicKey {
public:
    PublicKey() { mbedtls_pk_init(&ctx_); }
    ~PublicKey() { mbedtls_pk_free(&ctx_); }
    PublicKey(const PublicKey &) = delete;
    PublicKey &operator=(const PublicKey &) = delete;

    // The PEM text with its NUL, as the parser wants it.
    bool Parse(const char *pszPem) {
        return mbedtls_pk_parse_public_key(&ctx_, reinterpret_cast<const unsigned char *>(pszPem),
                                           std::strlen(pszPem) + 1) == 0;
    }
    mbedtls_pk_context *Get() { return &ctx_; }

private:
    mbedtls_pk_context ctx_;
};

// Why the parsed key is not one this tool accepts, or nullptr.
const char *KeyFault(mbedtls_pk_context *pk) {
    switch (mbedtls_pk_get_type(pk)) {
        case MBEDTLS_PK_RSA:
            return mbedtls_pk_get_bitlen(pk) >= kRsaMinBits ? nullptr : "RSA key shorter than 2048 bits";
        case MBEDTLS_PK_ECKEY:
        case MBEDTLS_PK_ECDSA:
            return mbedtls_ecp_keypair_get_group_id(mbedtls_pk_ec(*pk)) == MBEDTLS_ECP_DP_SECP256R1
                       ? nullptr
                       : "EC key not on P-256";
        default:
            return "neither an RSA nor an EC key";
    }
}

bool Sha256(const uint8_t *data, size_t len, uint8_t (&digest)[UPDATE_SHA256_SIZE]) {
    return mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), data, len, digest) == 0;
}

class Digest {
public:
    Digest() { mbedtls_md_init(&ctx_); }
    ~Digest() { mbedtls_md_free(&ctx_); }
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;
    bool Start() {
        return mbedtls_md_setup(&ctx_, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 0) == 0 &&
               mbedtls_md_starts(&ctx_) == 0;
    }
    bool Add(const uint8_t *data, size_t len) { return mbedtls_md_update(&ctx_, data, len) == 0; }
    bool Finish(uint8_t (&digest)[UPDATE_SHA256_SIZE]) { return mbedtls_md_finish(&ctx_, digest) == 0; }

private:
    mbedtls_md_context_t ctx_;
};

// One read, repeated when a signal cut it short.
ssize_t ReadOnce(int fd, uint8_t *buf, size_t len) {
    ssize_t got;
    do {
        got = read(fd, buf, len);
    } while (got < 0 && errno == EINTR);
    return got;
}

enum SIG_READ_E { SIG_READ_OK, SIG_READ_MISSING, SIG_READ_UNREADABLE };

// Reads the whole signature file and its length; empty, too long or a read
// error is unreadable.
SIG_READ_E ReadSignature(const char *path, uint8_t (&sig)[UPDATE_SIGNATURE_MAX + 1], size_t *pLen) {
    UPDATE_UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return errno == ENOENT ? SIG_READ_MISSING : SIG_READ_UNREADABLE;
    }
    size_t len = 0;
    while (len < sizeof sig) {
        ssize_t got = ReadOnce(fd.Get(), sig + len, sizeof sig - len);
        if (got <= 0) {
            if (got < 0) {
                return SIG_READ_UNREADABLE;
            }
            break;
        }
        len += static_cast<size_t>(got);
    }
    if (len == 0 || len > UPDATE_SIGNATURE_MAX) {
        return SIG_READ_UNREADABLE;
    }
    *pLen = len;
    return SIG_READ_OK;
}

}  // namespace

const char *UPDATE_SigResultText(UPDATE_SIG_RESULT_E eResult) {
    switch (eResult) {
        case UPDATE_SIG_VALID:
            return "package signature valid";
        case UPDATE_SIG_MISSING:
            return "package signature missing";
        case UPDATE_SIG_UNREADABLE:
            return "package signature unreadable";
        case UPDATE_SIG_PACKAGE_UNREADABLE:
            return "package unreadable for its signature check";
        case UPDATE_SIG_NO_MATCH:
            return "package signature does not match any built-in key";
        case UPDATE_SIG_NO_KEY:
            return "no usable key to check the package signature";
    }
    return "package signature check failed";
}

bool UPDATE_HashFile(const char *pszPath, uint8_t (&aucDigest)[UPDATE_SHA256_SIZE]) {
    UPDATE_UniqueFd fd(open(pszPath, O_RDONLY | O_CLOEXEC));
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kHashChunk]);
    Digest digest;
    if (fd.Get() < 0 || !chunk || !digest.Start()) {
        return false;
    }
    ssize_t got;
    while ((got = ReadOnce(fd.Get(), chunk.get(), kHashChunk)) > 0) {
        if (!digest.Add(chunk.get(), static_cast<size_t>(got))) {
            return false;
        }
    }
    return got == 0 && digest.Finish(aucDigest);
}

bool UPDATE_CheckKeyPem(const char *pszPem, char *pszWhy, size_t size) {
    PublicKey key;
    const char *fault = key.Parse(pszPem) ? KeyFault(key.Get()) : "not a PEM public key";
    if (fault != nullptr) {
        std::snprintf(pszWhy, size, "%s", fault);
        return false;
    }
    return true;
}

bool UPDATE_KeyFingerprint(const char *pszPem, char (&szHex)[UPDATE_FINGERPRINT_SIZE]) {
    PublicKey key;
    std::unique_ptr<uint8_t[]> der(new (std::nothrow) uint8_t[kDerKeyMax]);
    if (!der || !key.Parse(pszPem)) {
        return false;
    }
    // The DER form is written at the end of the buffer.
    int len = mbedtls_pk_write_pubkey_der(key.Get(), der.get(), kDerKeyMax);
    uint8_t digest[UPDATE_SHA256_SIZE];
    if (len <= 0 || !Sha256(der.get() + kDerKeyMax - static_cast<size_t>(len), static_cast<size_t>(len), digest)) {
        return false;
    }
    for (size_t i = 0; i < UPDATE_SHA256_SIZE; ++i) {
        std::snprintf(szHex + 2 * i, 3, "%02x", digest[i]);
    }
    return true;
}

UPDATE_SIG_RESULT_E UPDATE_VerifyFile(const char *pszPackage, const char *pszSignature, const char *const *ppszKeys,
                                      size_t count) {
    uint8_t sig[UPDATE_SIGNATURE_MAX + 1];
    size_t sigLen = 0;
    switch (ReadSignature(pszSignature, sig, &sigLen)) {
        case SIG_READ_MISSING:
            return UPDATE_SIG_MISSING;
        case SIG_READ_UNREADABLE:
            return UPDATE_SIG_UNREADABLE;
        case SIG_READ_OK:
            break;
    }
    uint8_t digest[UPDATE_SHA256_SIZE];
    if (!UPDATE_HashFile(pszPackage, digest)) {
        return UPDATE_SIG_PACKAGE_UNREADABLE;
    }
    bool usable = false;
    for (size_t i = 0; i < count; ++i) {
        PublicKey key;
        if (!key.Parse(ppszKeys[i]) || KeyFault(key.Get()) != nullptr) {
            continue;
        }
        usable = true;
        if (mbedtls_pk_verify(key.Get(), MBEDTLS_MD_SHA256, digest, sizeof digest, sig, sigLen) == 0) {
            return UPDATE_SIG_VALID;
        }
    }
    return usable ? UPDATE_SIG_NO_MATCH : UPDATE_SIG_NO_KEY;
}
