// Detached package signatures for mkpkg: "FILE.sig", the same bytes as
// `openssl dgst -sha256 -sign KEY -out FILE.sig FILE` writes.
#pragma once

#include <cstdio>
#include <string>

// Signs pszPackage with the private key in pszKeyFile (PEM, ECDSA P-256 or
// RSA of at least 2048 bits) into pszPackage + ".sig". 0, or -1 with *pErr.
int MKPKG_Sign(const char *pszKeyFile, const char *pszPackage, std::string *pErr);

// Checks pszPackage + ".sig" against the public key in pszKeyFile and prints
// one line saying so. 0 valid, 2 missing or not valid, 1 unusable key.
int MKPKG_ReportSignature(const char *pszKeyFile, const char *pszPackage, FILE *out);
