/*
 * Computes the payload checksum, which shifts its register left, and the boot environment
 * checksum, which shifts right, from tables built at compile time. UPDATE_CrcUpdate picks a path
 * once per process and hands it to UPDATE_CrcUpdatePath, which checks availability again before
 * entering a processor-specific routine and otherwise ends in Slice16 or TableStep. The payload
 * functions return the raw register, so a buffer can be fed in pieces by passing each result to
 * the next call.
 */
#include "package/crc.h"

#include "package/crc_internal.h"

namespace crc_detail {
namespace {

using Table = std::array<uint32_t, 256>;

// Entry i: the register after shifting i << 24 through eight polynomial steps.
constexpr Table MakeMpegTable() {
    Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) {
            // For i = 1 the set bit starts at bit 24, seven shifts bring it to bit 31, and the
            // eighth drops it and XORs in the polynomial, so t[1] is the polynomial itself.
            c = (c & 0x80000000u) ? (c << 1) ^ kMpegPoly : c << 1;
        }
        t[i] = c;
    }
    return t;
}

// Table k: the contribution of a byte followed by k zero bytes.
constexpr std::array<Table, 16> MakeSliceTables() {
    std::array<Table, 16> t{};
    t[0] = MakeMpegTable();
    for (int k = 1; k < 16; ++k) {
        for (int i = 0; i < 256; ++i) {
            uint32_t prev = t[k - 1][i];
            // One more zero byte pushes the top byte out of the register, and t[0] folds it back
            // in. Table k - 1 must be complete before table k starts.
            t[k][i] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return t;
}

constexpr std::array<Table, 16> kSlice = MakeSliceTables();

// Reflected table of the standard CRC-32.
constexpr Table MakeStdTable() {
    Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        t[i] = c;
    }
    return t;
}

constexpr Table kStd = MakeStdTable();

inline uint32_t LoadBe32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t TableStep(const uint8_t *p, size_t len, uint32_t crc) {
    const Table &t = kSlice[0];
    for (size_t i = 0; i < len; ++i) {
        crc = (crc << 8) ^ t[(p[i] ^ (crc >> 24)) & 0xFFu];
    }
    return crc;
}

}  // namespace

uint32_t Slice16(const uint8_t *p, size_t len, uint32_t crc) {
    const auto &t = kSlice;
    while (len >= 16) {
        // The register only affects the first four bytes of a block, so it is XORed in once and
        // all sixteen lookups are then independent. Byte 0 has 15 bytes after it and uses t[15];
        // byte 15 has none and uses t[0].
        uint32_t w = crc ^ LoadBe32(p);
        crc = t[15][w >> 24] ^ t[14][(w >> 16) & 0xFFu] ^ t[13][(w >> 8) & 0xFFu] ^ t[12][w & 0xFFu] ^ t[11][p[4]] ^
              t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
              t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
        p += 16;
        len -= 16;
    }
    // Fewer than 16 bytes remain: a 20-byte buffer takes one round above and leaves 4 for here.
    return TableStep(p, len, crc);
}

namespace {

CRC_PATH_E ChooseFastest() {
    if (VpclmulAvailable()) {
        return CRC_PATH_VPCLMUL;
    }
    if (ClmulAvailable()) {
        return CRC_PATH_CLMUL;
    }
    if (PmullAvailable()) {
        return CRC_PATH_PMULL;
    }
    return CRC_PATH_SLICE16;
}

}  // namespace
}  // namespace crc_detail

const char *UPDATE_CrcPathName(CRC_PATH_E path) {
    switch (path) {
        case CRC_PATH_TABLE:
            return "table";
        case CRC_PATH_SLICE16:
            return "slice16";
        case CRC_PATH_CLMUL:
            return "clmul";
        case CRC_PATH_VPCLMUL:
            return "vpclmul";
        case CRC_PATH_PMULL:
            return "pmull";
        default:
            return "unknown";
    }
}

bool UPDATE_CrcPathAvailable(CRC_PATH_E path) {
    switch (path) {
        case CRC_PATH_TABLE:
        case CRC_PATH_SLICE16:
            return true;
        case CRC_PATH_CLMUL:
            return crc_detail::ClmulAvailable();
        case CRC_PATH_VPCLMUL:
            return crc_detail::VpclmulAvailable();
        case CRC_PATH_PMULL:
            return crc_detail::PmullAvailable();
        default:
            return false;
    }
}

CRC_PATH_E UPDATE_CrcActivePath() {
    // A function-local static is initialised once even when several threads make the first call.
    static const CRC_PATH_E active = crc_detail::ChooseFastest();
    return active;
}

uint32_t UPDATE_CrcUpdatePath(CRC_PATH_E path, const void *pBuf, size_t ulLen, uint32_t crc) {
    const auto *p = static_cast<const uint8_t *>(pBuf);
    // An empty buffer leaves the register unchanged, and pBuf is not read.
    if (ulLen == 0) {
        return crc;
    }
    switch (path) {
        case CRC_PATH_TABLE:
            return crc_detail::TableStep(p, ulLen, crc);
        case CRC_PATH_CLMUL:
            if (crc_detail::ClmulAvailable()) {
                return crc_detail::ClmulUpdate(p, ulLen, crc);
            }
            break;
        case CRC_PATH_VPCLMUL:
            if (crc_detail::VpclmulAvailable()) {
                return crc_detail::VpclmulUpdate(p, ulLen, crc);
            }
            break;
        case CRC_PATH_PMULL:
            if (crc_detail::PmullAvailable()) {
                return crc_detail::PmullUpdate(p, ulLen, crc);
            }
            break;
        default:
            break;
    }
    // Reached for the slice16 path, an unknown value or an unavailable path; the result is the
    // same, only the speed differs.
    return crc_detail::Slice16(p, ulLen, crc);
}

uint32_t UPDATE_CrcUpdate(const void *pBuf, size_t ulLen, uint32_t crc) {
    return UPDATE_CrcUpdatePath(UPDATE_CrcActivePath(), pBuf, ulLen, crc);
}

uint32_t CRC32_Update(uint32_t crc, const void *pBuf, size_t ulLen) {
    const auto *p = static_cast<const uint8_t *>(pBuf);
    const auto &t = crc_detail::kStd;
    for (size_t i = 0; i < ulLen; ++i) {
        crc = t[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

uint32_t CRC32_Calc(uint32_t crc, const void *pBuf, size_t ulLen) {
    // The inner inversion undoes the final one of the previous call, which is what lets results
    // chain. A first call with 0 starts from all ones, and an empty buffer returns crc unchanged.
    return ~CRC32_Update(~crc, pBuf, ulLen);
}
