#include "signing.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>

#include "builder.h"
#include "sign/package_signature.h"

namespace {

constexpr size_t kPemMax = 16 * 1024;

bool ReadText(const char *path, std::string *pText) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    pText->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// An owned private key and the random source ECDSA blinding asks for.
struct Signer {
    mbedtls_pk_context pk;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    Signer() {
        mbedtls_pk_init(&pk);
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
    }
    ~Signer() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
        mbedtls_pk_free(&pk);
    }
    Signer(const Signer &) = delete;
    Signer &operator=(const Signer &) = delete;
};

int Refuse(std::string *pErr, const std::string &why) {
    *pErr = why;
    return -1;
}

}  // namespace

int MKPKG_Sign(const char *pszKeyFile, const char *pszPackage, std::string *pErr) {
    Signer s;
    static const char kPersonal[] = "mkpkg sign";
    // The random source comes first: parsing an RSA key blinds its check.
    if (mbedtls_ctr_drbg_seed(&s.drbg, mbedtls_entropy_func, &s.entropy,
                              reinterpret_cast<const unsigned char *>(kPersonal), sizeof kPersonal - 1) != 0) {
        return Refuse(pErr, "signing failed");
    }
    if (mbedtls_pk_parse_keyfile(&s.pk, pszKeyFile, nullptr, mbedtls_ctr_drbg_random, &s.drbg) != 0) {
        return Refuse(pErr, std::string(pszKeyFile) + ": not a PEM private key");
    }
    // The tool accepts the same kinds and sizes only.
    unsigned char pem[kPemMax];
    char why[128];
    if (mbedtls_pk_write_pubkey_pem(&s.pk, pem, sizeof pem) != 0 ||
        UPDATE_CheckKeyPem(reinterpret_cast<const char *>(pem), why, sizeof why) != 0) {
        return Refuse(pErr, std::string(pszKeyFile) + ": " + why);
    }
    uint8_t digest[UPDATE_SHA256_SIZE];
    if (UPDATE_HashFile(pszPackage, digest) != 0) {
        return Refuse(pErr, std::string(pszPackage) + ": cannot be read");
    }
    unsigned char sig[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
    size_t len = 0;
    if (mbedtls_pk_sign(&s.pk, MBEDTLS_MD_SHA256, digest, sizeof digest, sig, sizeof sig, &len,
                        mbedtls_ctr_drbg_random, &s.drbg) != 0) {
        return Refuse(pErr, "signing failed");
    }
    const std::string target = std::string(pszPackage) + UPDATE_SIGNATURE_SUFFIX;
    const std::string partial = target + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(sig), static_cast<std::streamsize>(len));
        out.close();
        if (!out) {
            unlink(partial.c_str());
            return Refuse(pErr, partial + ": cannot be written");
        }
    }
    if (rename(partial.c_str(), target.c_str()) != 0) {
        unlink(partial.c_str());
        return Refuse(pErr, target + ": cannot be written");
    }
    return 0;
}

int MKPKG_ReportSignature(const char *pszKeyFile, const char *pszPackage, FILE *out) {
    std::string pem;
    char why[128];
    if (!ReadText(pszKeyFile, &pem) || UPDATE_CheckKeyPem(pem.c_str(), why, sizeof why) != 0) {
        MKPKG_Print(stderr, "mkpkg: %s: %s\n", pszKeyFile, pem.empty() ? "cannot be read" : why);
        return 1;
    }
    const std::string sig = std::string(pszPackage) + UPDATE_SIGNATURE_SUFFIX;
    const char *keys[] = {pem.c_str()};
    UPDATE_SIG_RESULT_E verdict = UPDATE_VerifyFile(pszPackage, sig.c_str(), keys, 1);
    if (verdict == UPDATE_SIG_VALID) {
        MKPKG_Print(out, "Signature: %s valid for %s\n", sig.c_str(), pszKeyFile);
        return 0;
    }
    if (verdict == UPDATE_SIG_NO_MATCH) {
        MKPKG_Print(out, "Signature: %s not valid for %s\n", sig.c_str(), pszKeyFile);
    } else {
        MKPKG_Print(out, "Signature: %s: %s\n", sig.c_str(), UPDATE_SigResultText(verdict));
    }
    return 2;
}
