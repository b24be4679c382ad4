// The signature check of a fetched package in a build with package keys:
// the detached "FILE.sig" comes by the package's own transport from the
// same place, and the package is trusted only when one built-in key
// verifies it. A build without keys checks nothing and prints nothing.
#pragma once

#include <cstdint>

#include "fetch/transport.h"

// Checks the package fetched as pszName (the name UPDATE_LoadPackage reads,
// or /tmp/Program.bin for a server transfer): true when its signature is
// valid or the build has no keys; otherwise false with the cause logged, the
// package and the fetched signature removed.
[[nodiscard]] bool UPDATE_CheckPackageSignature(const UPDATE_FETCH_SOURCE_S &source, const char *pszName);

// The same for a raw image of the single-image mode: pszLocal is where it
// lies, pszRemoteName its name on the server; bFetched says whether the
// image itself came from the server (its signature then comes too).
[[nodiscard]] bool UPDATE_CheckImageSignature(const UPDATE_FETCH_SOURCE_S &source, const char *pszRemoteName,
                                              const char *pszLocal, bool bFetched);

// A build with keys verifies a private, sealed copy of the package (or raw
// image) taken into RAM, and the run goes on with that copy only: its path,
// or nullptr before a verdict and in a build without keys.
const char *UPDATE_VerifiedPath();

// Hands the verified copy to another program: written afresh as
// /tmp/Program.bin with its signature beside it as /tmp/Program.bin.sig.
// False with the cause logged.
[[nodiscard]] bool UPDATE_PlaceVerifiedPackage();

// Whether the package's payload has the CRC ulCrcNum. The verified copy's
// was taken in the pass that made it; any other file is read for it.
[[nodiscard]] bool UPDATE_CheckPayloadCrc(uint32_t ulCrcNum, const char *pszBinFile);

// The version report's lines of a build with keys: signatures required and
// each key's fingerprint. Nothing in a build without keys.
void UPDATE_ShowPackageKeys();
