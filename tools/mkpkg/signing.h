// Detached package signatures for mkpkg: "FILE.sig", the same bytes as
// `openssl dgst -sha256 -sign KEY -out FILE.sig FILE` writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sign/package_signature.h"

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
// The same with the signature file named apart (the package read from a copy).
int MKPKG_ReportSignatureOf(const std::vector<std::string> &keys, const char *pszPackage, const char *pszSignature,
                            FILE *out);

// The verdict alone, for the JSON report and attach-sig: 0 valid, 2 not, 1
// unusable key or unreadable package; *pWhich is the 1-based key that
// verified it, *pText the verdict line, *pPrints each key's fingerprint,
// *pResult (when given) the verdict as the tool's check returns it.
int MKPKG_CheckSignature(const std::vector<std::string> &keys, const char *pszPackage, const char *pszSignature,
                         size_t *pWhich, std::string *pText, std::vector<std::string> *pPrints,
                         UPDATE_SIG_RESULT_E *pResult = nullptr);

// The verdict as one word of a fixed set, for the JSON reports: "valid",
// "missing", "unreadable" (the signature file), "mismatch" (valid for none
// of the keys).
const char *MKPKG_SignatureWord(UPDATE_SIG_RESULT_E result);

// Writes FILE.sig from the signature file pszSig (DER or raw r||s ECDSA,
// RSA PKCS#1 v1.5) once it verifies against one of the keys. 0, 2 when it is
// malformed or does not verify, 1 on other failures.
int MKPKG_AttachSignature(const std::vector<std::string> &keys, const char *pszPackage, const char *pszSig,
                          std::string *pErr);
