// Authenticity of a package: the detached signature beside it ("FILE.sig",
// as `openssl dgst -sha256 -sign KEY` writes it: DER ECDSA or PKCS#1 v1.5
// RSA) over the SHA-256 of the whole file, checked against public keys in
// PEM form. Keys are ECDSA P-256 or RSA of at least 2048 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr size_t UPDATE_SHA256_SIZE = 32;
// The largest signature read: RSA-8192. Anything longer is no signature.
inline constexpr size_t UPDATE_SIGNATURE_MAX = 1024;
// Hex SHA-256 and its NUL.
inline constexpr size_t UPDATE_FINGERPRINT_SIZE = 2 * UPDATE_SHA256_SIZE + 1;
// Name of a package's signature: the package's own name and this.
inline constexpr const char *UPDATE_SIGNATURE_SUFFIX = ".sig";

enum UPDATE_SIG_RESULT_E {
    UPDATE_SIG_VALID = 0,
    UPDATE_SIG_MISSING,             // no signature file
    UPDATE_SIG_UNREADABLE,          // empty, too long, or a read error
    UPDATE_SIG_PACKAGE_UNREADABLE,  // the package itself could not be read whole
    UPDATE_SIG_NO_MATCH,            // no key verifies it
    UPDATE_SIG_NO_KEY,              // none of the keys is usable
};

// The cause as the log shows it.
[[nodiscard]] const char *UPDATE_SigResultText(UPDATE_SIG_RESULT_E eResult);

// SHA-256 of the file, read in fixed-size pieces; false when it cannot be
// read to its end.
[[nodiscard]] bool UPDATE_HashFile(const char *pszPath, uint8_t (&aucDigest)[UPDATE_SHA256_SIZE]);

// SHA-256 fed piece by piece, for a reader that does more with the same
// bytes than hash them. Add and Finish are false when the hash could not be
// set up or failed. bPortable keeps to mbed TLS's code whatever the
// processor offers (the reference that tests compare against).
class UPDATE_Sha256 {
public:
    explicit UPDATE_Sha256(bool bPortable = false);
    ~UPDATE_Sha256();
    UPDATE_Sha256(const UPDATE_Sha256 &) = delete;
    UPDATE_Sha256 &operator=(const UPDATE_Sha256 &) = delete;
    [[nodiscard]] bool Add(const void *pData, size_t ulLen);
    [[nodiscard]] bool Finish(uint8_t (&aucDigest)[UPDATE_SHA256_SIZE]);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether pszPem is a public key of an accepted kind and size; the reason
// for a refusal goes to pszWhy.
[[nodiscard]] bool UPDATE_CheckKeyPem(const char *pszPem, char *pszWhy, size_t size);

// Hex SHA-256 of the key's DER SubjectPublicKeyInfo; false for a key that
// does not parse.
[[nodiscard]] bool UPDATE_KeyFingerprint(const char *pszPem, char (&szHex)[UPDATE_FINGERPRINT_SIZE]);

// Verifies the signature file over a package whose SHA-256 is aucDigest
// against each key in turn; one valid signature is enough.
[[nodiscard]] UPDATE_SIG_RESULT_E UPDATE_VerifyDigest(const uint8_t (&aucDigest)[UPDATE_SHA256_SIZE],
                                                      const char *pszSignature, const char *const *ppszKeys,
                                                      size_t count);

// The same for the package file, hashed here.
[[nodiscard]] UPDATE_SIG_RESULT_E UPDATE_VerifyFile(const char *pszPackage, const char *pszSignature,
                                                    const char *const *ppszKeys, size_t count);
