/*
 * Signs a package file with a private key and checks or attaches detached signatures stored beside
 * it. Signing loads the key into a Signer, hashes the package with SHA-256, signs the digest and
 * moves the finished signature into place. That Signer carries the seeded random source from key
 * parsing through to signing, so the key must be loaded first. Checking takes public keys one at a
 * time, and both report functions turn that result into printed lines. Failures travel as a return
 * code plus a message string filled in by the callee.
 */
#include "signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/version.h>

#include "builder.h"
#include "common/handles.h"
#include "external_sig.h"
#include "input.h"
#include "sign/package_signature.h"

namespace {

// Bounds only the public key PEM that LoadKey exports; the size of the key file read is not
// limited by it.
constexpr size_t kPemMax = 16 * 1024;

// Keeps the bytes exactly as stored, NULs included, because binary signatures pass through here as
// well as PEM text. An empty file succeeds with an empty string.
bool ReadText(const char *path, std::string *pText) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    pText->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A secret that is wiped when it goes.
struct Secret {
    std::string text;
    // mbedtls_platform_zeroize is used because a plain memset just before the memory is released
    // may be optimised away. It covers the current size only, so whoever shortens text must wipe
    // the cut tail first.
    ~Secret() {
        if (!text.empty()) {
            mbedtls_platform_zeroize(text.data(), text.size());
        }
    }
};

// An owned private key and the random source ECDSA blinding asks for.
struct Signer {
    mbedtls_pk_context pk;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    // All three contexts are initialised at once, so the destructor can free them even when
    // LoadKey gives up before seeding or parsing.
    Signer() {
        mbedtls_pk_init(&pk);
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
    }
    // The generator goes before the entropy context, since seeding leaves it holding a pointer to
    // that context.
    ~Signer() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
        mbedtls_pk_free(&pk);
    }
    // A copy would free the same key twice, and its generator would still point at the entropy
    // context of the original.
    Signer(const Signer &) = delete;
    Signer &operator=(const Signer &) = delete;
};

int Refuse(std::string *pErr, const std::string &why) {
    *pErr = why;
    return -1;
}

// Needs s.drbg already seeded, and returns the raw mbedtls code for LoadKey to interpret. The
// length passed is size + 1 because mbedtls recognises PEM only when the terminating NUL is
// counted.
int ParsePrivateKey(Signer &s, const Secret &pem, const Secret &pass) {
    const auto *key = reinterpret_cast<const unsigned char *>(pem.text.c_str());
    const auto *pwd = reinterpret_cast<const unsigned char *>(pass.text.data());
    // The random source comes first: parsing an RSA key blinds its check.
    return mbedtls_pk_parse_key(&s.pk, key, pem.text.size() + 1, pass.text.empty() ? nullptr : pwd, pass.text.size(),
                                mbedtls_ctr_drbg_random, &s.drbg);
}

// The file wins when both sources are named. With neither, the passphrase stays empty and the call
// still succeeds; LoadKey decides whether that is acceptable.
bool ReadPassphrase(const MKPKG_PASSPHRASE_S &from, Secret *pPass, std::string *pErr) {
    if (!from.file.empty()) {
        if (!ReadText(from.file.c_str(), &pPass->text)) {
            *pErr = "cannot read the passphrase file " + from.file + ": " + std::strerror(errno);
            return false;
        }
        // Only the first line counts, without its line ending: "abc\r\n" gives end = 3, two bytes
        // are wiped and "abc" remains. The wipe comes before resize, because the destructor of
        // Secret would no longer reach the tail.
        size_t end = pPass->text.find_first_of("\r\n");
        if (end != std::string::npos) {
            mbedtls_platform_zeroize(pPass->text.data() + end, pPass->text.size() - end);
            pPass->text.resize(end);
        }
    } else if (!from.env.empty()) {
        // An unset variable is an error here, while one set to nothing passes as an empty
        // passphrase.
        const char *value = std::getenv(from.env.c_str());
        if (value == nullptr) {
            *pErr = "the passphrase variable " + from.env + " is not set";
            return false;
        }
        pPass->text = value;
    }
    return true;
}

// Loads the signing key with precise reasons for the ways it fails.
bool LoadKey(Signer &s, const char *keyFile, const MKPKG_PASSPHRASE_S &from, std::string *pErr) {
    Secret pem;
    if (!ReadText(keyFile, &pem.text)) {
        *pErr = std::string(keyFile) + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    // The word occurs in both encrypted forms, the PKCS#8 header "BEGIN ENCRYPTED PRIVATE KEY" and
    // the traditional "Proc-Type: 4,ENCRYPTED". Searching the text tells a missing passphrase
    // apart before any parsing.
    const bool encrypted = pem.text.find("ENCRYPTED") != std::string::npos;
    Secret pass;
    if (!ReadPassphrase(from, &pass, pErr)) {
        return false;
    }
    if (encrypted && pass.text.empty()) {
        *pErr = std::string(keyFile) +
                ": the key is encrypted; give its passphrase with --passphrase-file FILE or --passphrase-env VAR";
        return false;
    }
    static const char kPersonal[] = "mkpkg sign";
    // The personalisation string goes in without its NUL, 10 bytes. MKPKG_Sign later draws on this
    // same seeded generator.
    if (mbedtls_ctr_drbg_seed(&s.drbg, mbedtls_entropy_func, &s.entropy,
                              reinterpret_cast<const unsigned char *>(kPersonal), sizeof kPersonal - 1) != 0) {
        *pErr = "no random source for signing";
        return false;
    }
    int rc = ParsePrivateKey(s, pem, pass);
    if (rc == 0) {
        // The recorder accepts the same kinds and sizes only.
        unsigned char pub[kPemMax];
        // This default is what the user sees when the export itself fails, as UPDATE_CheckKeyPem
        // then never runs.
        char why[128] = "not a usable key";
        // Exporting the public half lets the private key go through the same check that
        // MKPKG_CheckSignature applies to public keys.
        if (mbedtls_pk_write_pubkey_pem(&s.pk, pub, sizeof pub) != 0 ||
            !UPDATE_CheckKeyPem(reinterpret_cast<const char *>(pub), why, sizeof why)) {
            *pErr = std::string(keyFile) + ": " + why;
            return false;
        }
        return true;
    }
    // A wrong passphrase now and then decrypts a traditional PEM key into
    // bytes that pass the padding check and fail only as a key: a wrong
    // passphrase too (a scheme this build lacks fails before decrypting).
    const bool garbled = encrypted && ((-rc) & 0xFF80) == -MBEDTLS_ERR_PK_KEY_INVALID_FORMAT;
    // The order matters: the encrypted cases are settled first, so the later branches, which
    // search the text for PEM markers, see only unencrypted files.
    if (rc == MBEDTLS_ERR_PK_PASSWORD_MISMATCH || garbled) {
        *pErr = std::string(keyFile) + ": wrong passphrase";
    } else if (rc == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
        *pErr = std::string(keyFile) + ": the key is encrypted and needs its passphrase";
    } else if (encrypted) {
        // PKCS#8 (PBES2) and traditional PEM with AES or 3DES are decrypted;
        // PKCS#12-based schemes and other ciphers are not.
        *pErr = std::string(keyFile) +
                ": the key is encrypted with a scheme this build cannot decrypt; re-encrypt it with "
                "`openssl pkey -aes256` or `openssl pkcs8 -topk8 -v2 des3`";
    } else if (rc == MBEDTLS_ERR_PK_UNKNOWN_PK_ALG || rc == MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE ||
               (pem.text.find("-----BEGIN") != std::string::npos && pem.text.find("PRIVATE KEY") != std::string::npos &&
                rc != MBEDTLS_ERR_PK_KEY_INVALID_FORMAT)) {
        *pErr = std::string(keyFile) +
                ": unsupported key algorithm; the recorder accepts ECDSA P-256 or RSA of at least 2048 bits";
    } else if (pem.text.find("PUBLIC KEY-----") != std::string::npos) {
        *pErr = std::string(keyFile) + ": not a PEM private key (a public key; sign wants the private one)";
    } else {
        *pErr = std::string(keyFile) + ": not a PEM private key";
    }
    return false;
}

// Writes beside the target and renames, so a reader of target finds either the former file or the
// complete new one. The same directory keeps the rename within one file system.
bool WriteWhole(const std::string &target, const unsigned char *data, size_t len, std::string *pErr) {
    const std::string partial = target + ".partial";
    UPDATE_UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // Close is checked too, since some file systems report a failed write only then.
    if (!out.Valid() || !UPDATE_WriteAll(out.Get(), data, len) || out.Close() != 0) {
        *pErr = "cannot write " + partial + ": " + std::strerror(errno);
        // The message is built before this clean-up, which may overwrite errno.
        out.Reset();
        unlink(partial.c_str());
        return false;
    }
    if (rename(partial.c_str(), target.c_str()) != 0) {
        *pErr = "cannot rename " + partial + " to " + target + ": " + std::strerror(errno);
        unlink(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace

int MKPKG_Sign(const char *pszKeyFile, const MKPKG_PASSPHRASE_S &pass, const char *pszPackage, std::string *pErr) {
    Signer s;
    if (!LoadKey(s, pszKeyFile, pass, pErr)) {
        return -1;
    }
    uint8_t digest[UPDATE_SHA256_SIZE];
    if (!UPDATE_HashFile(pszPackage, digest)) {
        const std::string err = MKPKG_OpenError(pszPackage);
        return Refuse(pErr, err.empty() ? std::string("cannot read ") + pszPackage : err);
    }
    // Sized for the largest signature mbedtls can produce; len receives the real length, which
    // varies for DER-encoded ECDSA, and only that many bytes are written.
    unsigned char sig[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
    size_t len = 0;
    if (mbedtls_pk_sign(&s.pk, MBEDTLS_MD_SHA256, digest, sizeof digest, sig, sizeof sig, &len, mbedtls_ctr_drbg_random,
                        &s.drbg) != 0) {
        return Refuse(pErr, "signing failed");
    }
    return WriteWhole(std::string(pszPackage) + UPDATE_SIGNATURE_SUFFIX, sig, len, pErr) ? 0 : -1;
}

// Loads and checks all the keys before verifying anything, so one unusable key returns 1 even if
// another would have matched. *pPrints then holds just the keys ahead of the failing one.
int MKPKG_CheckSignature(const std::vector<std::string> &keys, const char *pszPackage, const char *pszSignature,
                         size_t *pWhich, std::string *pText, std::vector<std::string> *pPrints,
                         UPDATE_SIG_RESULT_E *pResult) {
    UPDATE_SIG_RESULT_E ignored = UPDATE_SIG_NO_KEY;
    // Binding to a local when pResult is null lets the rest assign the result without testing the
    // pointer.
    UPDATE_SIG_RESULT_E &result = pResult != nullptr ? *pResult : ignored;
    result = UPDATE_SIG_NO_KEY;
    std::vector<std::string> pems(keys.size());
    pPrints->clear();
    *pWhich = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        char why[128] = "";
        if (!ReadText(keys[i].c_str(), &pems[i])) {
            *pText = keys[i] + ": cannot be read: " + std::strerror(errno);
            return 1;
        }
        if (!UPDATE_CheckKeyPem(pems[i].c_str(), why, sizeof why)) {
            *pText = keys[i] + ": " + why;
            return 1;
        }
        char hex[UPDATE_FINGERPRINT_SIZE] = "unreadable";
        (void)UPDATE_KeyFingerprint(pems[i].c_str(), hex);
        pPrints->push_back(hex);
    }
    // One key at a time, so that the report can say which one signed it.
    for (size_t i = 0; i < keys.size(); ++i) {
        const char *one[] = {pems[i].c_str()};
        // With two keys and a package signed by the second, the first pass gives
        // UPDATE_SIG_NO_MATCH and goes on, the second gives UPDATE_SIG_VALID and *pWhich becomes
        // 2.
        UPDATE_SIG_RESULT_E verdict = UPDATE_VerifyFile(pszPackage, pszSignature, one, 1);
        result = verdict;
        if (verdict == UPDATE_SIG_PACKAGE_UNREADABLE) {
            const std::string err = MKPKG_OpenError(pszPackage);
            *pText = err.empty() ? std::string("cannot read ") + pszPackage : err;
            return 1;
        }
        if (verdict == UPDATE_SIG_VALID) {
            *pWhich = i + 1;
            *pText = std::string(pszSignature) + " valid for " + keys[i];
            return 0;
        }
        // Only a mismatch is worth trying with the next key; any other verdict ends the search.
        if (verdict != UPDATE_SIG_NO_MATCH) {
            *pText = std::string(pszSignature) + ": " + UPDATE_SigResultText(verdict);
            return 2;
        }
    }
    *pText = std::string(pszSignature) + " not valid for " +
             (keys.size() == 1 ? keys[0] : "any of the " + std::to_string(keys.size()) + " keys");
    return 2;
}

// The default also takes in UPDATE_SIG_NO_KEY and UPDATE_SIG_PACKAGE_UNREADABLE, so callers must
// look at the return code 1 of MKPKG_CheckSignature to tell those apart.
const char *MKPKG_SignatureWord(UPDATE_SIG_RESULT_E result) {
    switch (result) {
        case UPDATE_SIG_VALID:
            return "valid";
        case UPDATE_SIG_MISSING:
            return "missing";
        case UPDATE_SIG_UNREADABLE:
            return "unreadable";
        default:
            return "mismatch";
    }
}

int MKPKG_ReportSignature(const std::vector<std::string> &keys, const char *pszPackage, FILE *out) {
    const std::string sig = std::string(pszPackage) + UPDATE_SIGNATURE_SUFFIX;
    return MKPKG_ReportSignatureOf(keys, pszPackage, sig.c_str(), out);
}

int MKPKG_ReportSignatureOf(const std::vector<std::string> &keys, const char *pszPackage, const char *pszSignature,
                            FILE *out) {
    size_t which = 0;
    std::string text;
    std::vector<std::string> prints;
    int rc = MKPKG_CheckSignature(keys, pszPackage, pszSignature, &which, &text, &prints);
    // On 1 the reason goes to stderr and nothing is printed to out, not even the fingerprints
    // already gathered.
    if (rc == 1) {
        MKPKG_Print(stderr, "mkpkg: %s\n", text.c_str());
        return 1;
    }
    for (size_t i = 0; i < prints.size(); ++i) {
        MKPKG_Print(out, "Package key %zu: %s\n", i + 1, prints[i].c_str());
    }
    MKPKG_Print(out, "Signature: %s\n", text.c_str());
    return rc;
}

int MKPKG_AttachSignature(const std::vector<std::string> &keys, const char *pszPackage, const char *pszSig,
                          std::string *pErr) {
    std::string sig;
    *pErr = MKPKG_OpenError(pszSig);
    // An empty string from MKPKG_OpenError means it found nothing to report, so reading can go
    // ahead.
    if (!pErr->empty()) {
        return 1;
    }
    if (!ReadText(pszSig, &sig)) {
        *pErr = std::string("cannot read ") + pszSig + ": " + std::strerror(errno);
        return 1;
    }
    // The bytes are handed over as read; a return of 2 can come only from this call, since the
    // failures above return 1.
    return MKPKG_AttachBytes(keys, pszPackage, sig, pszSig, pErr);
}
