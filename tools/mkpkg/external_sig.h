// Signatures made outside mkpkg (a hardware token, a signing service, an
// offline machine): DER or raw r||s ECDSA P-256, RSA PKCS#1 v1.5, brought to
// the form the recorder reads and checked with its own code before anything
// is written.
#pragma once

#include <string>
#include <vector>

// Writes FILE.sig from the signature bytes `sig` (named `from` in the
// messages) once one of the public keys verifies them over pszPackage.
// 0 written (*pText says how), 2 malformed or valid for no key (nothing
// written, *pText says which), 1 unusable key or I/O error.
int MKPKG_AttachBytes(const std::vector<std::string> &keys, const char *pszPackage, const std::string &sig,
                      const std::string &from, std::string *pText);

// Runs the user's signer command (through /bin/sh) with the 32-byte SHA-256
// digest of pszPackage on its standard input and takes its standard output
// as the signature, which MKPKG_AttachBytes then checks and writes. A signer
// that cannot start, fails or prints nothing is an error naming it (1),
// nothing written.
int MKPKG_SignWith(const std::string &command, const std::vector<std::string> &keys, const char *pszPackage,
                   std::string *pText);
