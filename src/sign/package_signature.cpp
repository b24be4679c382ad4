/*
 * Checks a detached signature over a package's SHA-256 against a list of PEM keys and answers with
 * one result code; it also hashes files and judges or fingerprints keys. Both verify entry points
 * end in Verdict, which reads the signature first, hashes the package when no digest was handed
 * in, then tries the keys in order. File hashing goes through UPDATE_Sha256, which picks the
 * processor's SHA instructions or mbed TLS in its constructor and stays with that choice. The mbed
 * TLS contexts sit in small owning classes, so early returns free them too.
 */
#include "sign/package_signature.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include "common/handles.h"
#include "sign/sha256_blocks.h"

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
// Inclusive: an RSA key of exactly 2048 bits passes KeyFault, one of 2047 does not.
constexpr size_t kRsaMinBits = 2048;
// A DER SubjectPublicKeyInfo of RSA-8192 fits well within this.
constexpr size_t kDerKeyMax = 2048;

// Owns one mbed TLS key context. Copying is deleted because two copies would free the same key
// data twice.
class PublicKey {
public:
    PublicKey() { mbedtls_pk_init(&ctx_); }
    ~PublicKey() { mbedtls_pk_free(&ctx_); }
    PublicKey(const PublicKey &) = delete;
    PublicKey &operator=(const PublicKey &) = delete;

    // The PEM text with its NUL, as the parser wants it.
    bool Parse(const char *pszPem) {
        // Counting the NUL matters: mbed TLS looks for PEM only when the last byte of the given
        // length is zero. With plain strlen it would take the text for DER and refuse it.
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
            // The curve is compared by its group id because the bit length cannot tell: secp256k1
            // and brainpoolP256r1 have 256 bits as well.
            return mbedtls_ecp_keypair_get_group_id(mbedtls_pk_ec(*pk)) == MBEDTLS_ECP_DP_SECP256R1
                       ? nullptr
                       : "EC key not on P-256";
        default:
            return "neither an RSA nor an EC key";
    }
}

// One-shot hash of bytes already in memory. mbedtls_md is not told the output size, so the array
// reference is what holds the caller to 32 bytes.
bool Sha256(const uint8_t *data, size_t len, uint8_t (&digest)[UPDATE_SHA256_SIZE]) {
    return mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), data, len, digest) == 0;
}

// Streaming SHA-256 by mbed TLS: Start, then Add for each piece, then Finish. The constructor's
// init makes the free in the destructor valid even when Start never ran, as happens when State
// takes the fast path.
class Digest {
public:
    Digest() { mbedtls_md_init(&ctx_); }
    ~Digest() { mbedtls_md_free(&ctx_); }
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;
    bool Start() {
        // The final 0 asks for a plain hash, without the buffers HMAC would need.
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
        // May return fewer bytes than asked, and 0 at the end of the file, so callers loop.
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
    // The buffer holds one byte more than the largest signature, which shows up an oversized file.
    // With 1024 bytes the next read finds the end and len stays 1024; with 1025 or more the buffer
    // fills, len becomes 1025 and the check below refuses it.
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

// The verdict over the given digest, or over the package's own (hashed after
// the signature proved readable, so that a missing one is told without
// reading the package).
UPDATE_SIG_RESULT_E Verdict(const uint8_t (*given)[UPDATE_SHA256_SIZE], const char *package, const char *signature,
                            const char *const *keys, size_t count) {
    uint8_t sig[UPDATE_SIGNATURE_MAX + 1];
    size_t sigLen = 0;
    switch (ReadSignature(signature, sig, &sigLen)) {
        case SIG_READ_MISSING:
            return UPDATE_SIG_MISSING;
        case SIG_READ_UNREADABLE:
            return UPDATE_SIG_UNREADABLE;
        case SIG_READ_OK:
            break;
    }
    uint8_t hashed[UPDATE_SHA256_SIZE];
    // With a digest given, package may be null: the test stops before UPDATE_HashFile is called.
    if (given == nullptr && !UPDATE_HashFile(package, hashed)) {
        return UPDATE_SIG_PACKAGE_UNREADABLE;
    }
    const uint8_t *digest = given != nullptr ? *given : hashed;
    bool usable = false;
    for (size_t i = 0; i < count; ++i) {
        // Built anew for each key, since parsing needs an empty context; it is freed before the
        // next round.
        PublicKey key;
        // A key that does not parse or is not accepted is passed over, so one bad entry does not
        // keep the others from being tried.
        if (!key.Parse(keys[i]) || KeyFault(key.Get()) != nullptr) {
            continue;
        }
        usable = true;
        // The key's type selects the scheme, RSA or ECDSA. Any error, a malformed signature
        // included, counts as no match and leads on to the next key.
        if (mbedtls_pk_verify(key.Get(), MBEDTLS_MD_SHA256, digest, UPDATE_SHA256_SIZE, sig, sigLen) == 0) {
            return UPDATE_SIG_VALID;
        }
    }
    // An empty list, or two keys that do not parse, gives NO_KEY; one accepted key that fails to
    // verify is enough for NO_MATCH.
    return usable ? UPDATE_SIG_NO_MATCH : UPDATE_SIG_NO_KEY;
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
    // Reached only by a value outside the enumerators above.
    return "package signature check failed";
}

// The hash on the processor's SHA instructions where it has them, mbed
// TLS's otherwise; both give the same digest.
struct UPDATE_Sha256::State {
    Digest digest;
    bool ok = false;
    bool fast = false;
    // The starting state, words a to h; Blocks updates it in place.
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t tail[64] = {0};
    // Between calls this is 0 to 63: a full tail is hashed at once.
    size_t tailLen = 0;
    uint64_t total = 0;

    // Completes a waiting tail first, hashes whole blocks straight from the input and keeps the
    // rest. With 10 bytes waiting and 150 new ones, 54 fill the tail, 64 go through directly and
    // the last 32 become the new tail.
    void Feed(const uint8_t *p, size_t len) {
        if (len == 0) {
            return;
        }
        total += len;
        if (tailLen > 0) {
            const size_t take = std::min(len, sizeof tail - tailLen);
            std::memcpy(tail + tailLen, p, take);
            tailLen += take;
            p += take;
            len -= take;
            // Still short of a block, so stop here: the code below would set tailLen to 0 and lose
            // the waiting bytes.
            if (tailLen < sizeof tail) {
                return;
            }
            sha256_detail::Blocks(h, tail, 1);
            tailLen = 0;
        }
        sha256_detail::Blocks(h, p, len / 64);
        tailLen = len % 64;
        std::memcpy(tail, p + len - tailLen, tailLen);
    }

    void End(uint8_t (&out)[UPDATE_SHA256_SIZE]) {
        // Taken before the padding is fed, because Feed adds to total.
        const uint64_t bits = total * 8;
        // Large enough for the longest case: padLen runs from 1 to 64, plus 8 for the length. A
        // tail of 3 gives 53, and 3 + 53 + 8 = 64; a tail of 60 has no room for the length in its
        // block and gives 60, ending at 128.
        uint8_t pad[72] = {0x80};
        // The padding ends the message on a whole block, its last 8 bytes the length.
        const size_t padLen = (tailLen < 56 ? 56 : 120) - tailLen;
        for (int i = 0; i < 8; ++i) {
            pad[padLen + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        }
        Feed(pad, padLen + 8);
        for (size_t i = 0; i < 8; ++i) {
            for (size_t b = 0; b < 4; ++b) {
                out[4 * i + b] = static_cast<uint8_t>(h[i] >> (24 - 8 * b));
            }
        }
    }
};

UPDATE_Sha256::UPDATE_Sha256(bool bPortable) : state_(new (std::nothrow) State) {
    if (state_) {
        // The mbed TLS context is started only when the fast path is not taken. If the allocation
        // failed, state_ stays null and Add and Finish report false.
        state_->fast = !bPortable && sha256_detail::BlocksAvailable();
        state_->ok = state_->fast || state_->digest.Start();
    }
}

// Defined here, where State is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
UPDATE_Sha256::~UPDATE_Sha256() = default;

bool UPDATE_Sha256::Add(const void *pData, size_t ulLen) {
    if (!state_ || !state_->ok) {
        return false;
    }
    if (state_->fast) {
        state_->Feed(static_cast<const uint8_t *>(pData), ulLen);
        return true;
    }
    // The assignment is meant: one failed Add clears ok, so later calls fail too and no digest
    // with a gap comes out.
    return state_->ok = state_->digest.Add(static_cast<const uint8_t *>(pData), ulLen);
}

// Call it once, after the last Add: the fast path feeds the padding into the same state.
bool UPDATE_Sha256::Finish(uint8_t (&aucDigest)[UPDATE_SHA256_SIZE]) {
    if (!state_ || !state_->ok) {
        return false;
    }
    if (state_->fast) {
        state_->End(aucDigest);
        return true;
    }
    return state_->digest.Finish(aucDigest);
}

bool UPDATE_HashFile(const char *pszPath, uint8_t (&aucDigest)[UPDATE_SHA256_SIZE]) {
    UPDATE_UniqueFd fd(open(pszPath, O_RDONLY | O_CLOEXEC));
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kHashChunk]);
    UPDATE_Sha256 hash;
    if (fd.Get() < 0 || !chunk) {
        return false;
    }
    ssize_t got;
    while ((got = ReadOnce(fd.Get(), chunk.get(), kHashChunk)) > 0) {
        if (!hash.Add(chunk.get(), static_cast<size_t>(got))) {
            return false;
        }
    }
    // The loop ends on 0 at the end of the file or on a negative read error; the latter must not
    // pass off the hash of a part as the whole. An empty file succeeds with the digest of no
    // bytes.
    return got == 0 && hash.Finish(aucDigest);
}

bool UPDATE_CheckKeyPem(const char *pszPem, char *pszWhy, size_t size) {
    PublicKey key;
    const char *fault = key.Parse(pszPem) ? KeyFault(key.Get()) : "not a PEM public key";
    if (fault != nullptr) {
        // pszWhy is written only on refusal, cut to size if need be.
        std::snprintf(pszWhy, size, "%s", fault);
        return false;
    }
    return true;
}

// Does not ask KeyFault, so a key too short to be accepted still gets a fingerprint.
bool UPDATE_KeyFingerprint(const char *pszPem, char (&szHex)[UPDATE_FINGERPRINT_SIZE]) {
    PublicKey key;
    std::unique_ptr<uint8_t[]> der(new (std::nothrow) uint8_t[kDerKeyMax]);
    if (!der || !key.Parse(pszPem)) {
        return false;
    }
    // The DER form is written at the end of the buffer.
    int len = mbedtls_pk_write_pubkey_der(key.Get(), der.get(), kDerKeyMax);
    uint8_t digest[UPDATE_SHA256_SIZE];
    // A DER form of 91 bytes starts at offset 2048 - 91 = 1957. Errors come back negative and are
    // ruled out before the cast.
    if (len <= 0 || !Sha256(der.get() + kDerKeyMax - static_cast<size_t>(len), static_cast<size_t>(len), digest)) {
        return false;
    }
    for (size_t i = 0; i < UPDATE_SHA256_SIZE; ++i) {
        // Each step writes two digits and a NUL, which the next step overwrites; the last NUL
        // lands at index 64, the end of the array.
        std::snprintf(szHex + 2 * i, 3, "%02x", digest[i]);
    }
    return true;
}

UPDATE_SIG_RESULT_E UPDATE_VerifyDigest(const uint8_t (&aucDigest)[UPDATE_SHA256_SIZE], const char *pszSignature,
                                        const char *const *ppszKeys, size_t count) {
    return Verdict(&aucDigest, nullptr, pszSignature, ppszKeys, count);
}

UPDATE_SIG_RESULT_E UPDATE_VerifyFile(const char *pszPackage, const char *pszSignature, const char *const *ppszKeys,
                                      size_t count) {
    return Verdict(nullptr, pszPackage, pszSignature, ppszKeys, count);
}
