// Shared pieces of the CRC-32/MPEG-2 implementations (crc*.cpp only).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc_detail {

inline constexpr uint32_t kMpegPoly = 0x04C11DB7u;

// x^n mod P for the MPEG-2 polynomial, as a 32-bit value (degree < 32); the
// folding constants of the carry-less paths.
constexpr uint64_t XPowMod(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x100000000ull) {
            r ^= 0x100000000ull | kMpegPoly;
        }
    }
    return r;
}

// Portable slicing-by-16; the tail of the carry-less paths and their fallback.
uint32_t Slice16(const uint8_t *p, size_t len, uint32_t crc);

// Carry-less paths: available() says whether the processor has the
// instruction; update() handles any length (short buffers via Slice16).
bool ClmulAvailable();
uint32_t ClmulUpdate(const uint8_t *p, size_t len, uint32_t crc);
bool VpclmulAvailable();
uint32_t VpclmulUpdate(const uint8_t *p, size_t len, uint32_t crc);
bool PmullAvailable();
uint32_t PmullUpdate(const uint8_t *p, size_t len, uint32_t crc);

}  // namespace crc_detail
