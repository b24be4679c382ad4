// Checksums of the tool: the CRC-32/MPEG-2 of the package payload and the
// standard CRC-32 of the boot environment.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32/MPEG-2 step (polynomial 0x04C11DB7, most significant bit first) over
// the buffer, from the register value crc; no final operation. Runs the
// fastest implementation this processor offers.
[[nodiscard]] uint32_t UPDATE_CrcUpdate(const void *pBuf, size_t ulLen, uint32_t crc);

// Standard CRC-32 (reflected 0xEDB88320) table step, no inversion.
[[nodiscard]] uint32_t CRC32_Update(uint32_t crc, const void *pBuf, size_t ulLen);
// Standard CRC-32: CRC32_Calc(0, ...) is the CRC of the buffer, and a previous
// result passed as crc continues it over more data.
[[nodiscard]] uint32_t CRC32_Calc(uint32_t crc, const void *pBuf, size_t ulLen);

// The implementations behind UPDATE_CrcUpdate. All give the same result; the
// byte-wise table step is the reference the others are measured against.
enum CRC_PATH_E {
    CRC_PATH_TABLE = 0,  // one 256-entry table lookup per byte
    CRC_PATH_SLICE16,    // portable slicing-by-16
    CRC_PATH_CLMUL,      // x86-64 PCLMULQDQ folding
    CRC_PATH_VPCLMUL,    // x86-64 AVX-512 VPCLMULQDQ folding
    CRC_PATH_PMULL,      // ARM PMULL folding
    CRC_PATH_COUNT
};

// Name of a path, for reports and benchmarks ("table", "slice16", ...).
[[nodiscard]] const char *UPDATE_CrcPathName(CRC_PATH_E path);
// Whether this build and this processor can run the path.
[[nodiscard]] bool UPDATE_CrcPathAvailable(CRC_PATH_E path);
// The path UPDATE_CrcUpdate uses (chosen once, on first use).
[[nodiscard]] CRC_PATH_E UPDATE_CrcActivePath();
// Runs one given path; an unavailable path falls back to the portable one.
[[nodiscard]] uint32_t UPDATE_CrcUpdatePath(CRC_PATH_E path, const void *pBuf, size_t ulLen, uint32_t crc);
