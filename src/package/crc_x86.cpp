// CRC-32/MPEG-2 by carry-less multiplication (PCLMULQDQ), folding 128 bytes
// per round. Only these functions are compiled for PCLMULQDQ and SSSE3, so the
// rest of the tool stays baseline x86-64; the path is taken only when the
// processor reports both.
#include "package/crc_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define CRC_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

namespace crc_detail {
namespace {

// The register is most significant bit first, so each 16-byte block is byte
// reversed: its first byte becomes the top of the 128-bit polynomial.
CRC_CLMUL_TARGET inline __m128i ByteSwapMask() {
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

CRC_CLMUL_TARGET inline __m128i Load(const uint8_t *p, __m128i swap) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), swap);
}

// Constants to move a 128-bit value d bits further on: the high half needs
// x^(d+64) mod P, the low half x^d mod P.
CRC_CLMUL_TARGET inline __m128i Distance(unsigned d) {
    return _mm_set_epi64x(static_cast<long long>(XPowMod(d + 64)), static_cast<long long>(XPowMod(d)));
}

CRC_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

}  // namespace

bool ClmulAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

CRC_CLMUL_TARGET uint32_t ClmulUpdate(const uint8_t *p, size_t len, uint32_t crc) {
    if (len < 256) {
        return Slice16(p, len, crc);
    }
    const __m128i swap = ByteSwapMask();
    __m128i x0 = Load(p, swap);
    __m128i x1 = Load(p + 16, swap);
    __m128i x2 = Load(p + 32, swap);
    __m128i x3 = Load(p + 48, swap);
    __m128i x4 = Load(p + 64, swap);
    __m128i x5 = Load(p + 80, swap);
    __m128i x6 = Load(p + 96, swap);
    __m128i x7 = Load(p + 112, swap);
    // The starting register is the same as XORing it into the first 4 bytes.
    x0 = _mm_xor_si128(x0, _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    p += 128;
    len -= 128;

    const __m128i k1024 = Distance(1024);
    while (len >= 128) {
        x0 = _mm_xor_si128(Fold(x0, k1024), Load(p, swap));
        x1 = _mm_xor_si128(Fold(x1, k1024), Load(p + 16, swap));
        x2 = _mm_xor_si128(Fold(x2, k1024), Load(p + 32, swap));
        x3 = _mm_xor_si128(Fold(x3, k1024), Load(p + 48, swap));
        x4 = _mm_xor_si128(Fold(x4, k1024), Load(p + 64, swap));
        x5 = _mm_xor_si128(Fold(x5, k1024), Load(p + 80, swap));
        x6 = _mm_xor_si128(Fold(x6, k1024), Load(p + 96, swap));
        x7 = _mm_xor_si128(Fold(x7, k1024), Load(p + 112, swap));
        p += 128;
        len -= 128;
    }

    // Fold the eight lanes onto the last one, each by its own distance.
    __m128i acc = x7;
    acc = _mm_xor_si128(acc, Fold(x0, Distance(7 * 128)));
    acc = _mm_xor_si128(acc, Fold(x1, Distance(6 * 128)));
    acc = _mm_xor_si128(acc, Fold(x2, Distance(5 * 128)));
    acc = _mm_xor_si128(acc, Fold(x3, Distance(4 * 128)));
    acc = _mm_xor_si128(acc, Fold(x4, Distance(3 * 128)));
    acc = _mm_xor_si128(acc, Fold(x5, Distance(2 * 128)));
    acc = _mm_xor_si128(acc, Fold(x6, Distance(128)));

    const __m128i k128 = Distance(128);
    while (len >= 16) {
        acc = _mm_xor_si128(Fold(acc, k128), Load(p, swap));
        p += 16;
        len -= 16;
    }

    // acc is congruent to everything read so far; its CRC from a zero
    // register is the register value, and the tail goes on from there.
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), _mm_shuffle_epi8(acc, swap));
    return Slice16(p, len, Slice16(rest, sizeof rest, 0));
}

}  // namespace crc_detail

#else

namespace crc_detail {

bool ClmulAvailable() {
    return false;
}

uint32_t ClmulUpdate(const uint8_t *p, size_t len, uint32_t crc) {
    return Slice16(p, len, crc);
}

}  // namespace crc_detail

#endif
