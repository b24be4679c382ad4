// Detached package signatures for mkpkg: "FILE.sig", the same bytes as
// `openssl dgst -sha256 -sign KEY -out FILE.sig FILE` writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Where the passphrase of an encrypted private key comes from: the first
// line of a file, or an environment variable (never the command line).
struct MKPKG_PASSPHRASE_S {
    std::string file;
    std::string env;
};

// Signs pszPackage with the private key in pszKeyFile (PEM, ECDSA P-256 or
// RSA of at least 2048 bits, encrypted or not) into pszPackage + ".sig".
// 0, or -1 with *pErr.
int MKPKG_Sign(const char *pszKeyFile, const MKPKG_PASSPHRASE_S &pass, const char *pszPackage, std::string *pErr);

// Checks pszPackage + ".sig" against the public keys (any one valid passes),
// printing each key's fingerprint as "update -v" does and one verdict line.
// 0 valid, 2 missing or not valid, 1 unusable key.
int MKPKG_ReportSignature(const std::vector<std::string> &keys, const char *pszPackage, FILE *out);

// The verdict alone, for the JSON report and attach-sig: 0 valid, 2 not, 1
// unusable key; *pWhich is the 1-based key that verified it, *pText the
// verdict line, *pPrints each key's fingerprint.
int MKPKG_CheckSignature(const std::vector<std::string> &keys, const char *pszPackage, const char *pszSignature,
                         size_t *pWhich, std::string *pText, std::vector<std::string> *pPrints);

// Hex SHA-256 of a whole file (what a signer signs); "" when unreadable.
std::string MKPKG_FileDigest(const char *pszPath);

// Writes FILE.sig from the signature file pszSig once it verifies against
// one of the keys. 0, 2 when it does not verify, 1 on other failures.
int MKPKG_AttachSignature(const std::vector<std::string> &keys, const char *pszPackage, const char *pszSig,
                          std::string *pErr);
