// CRC-32/MPEG-2 by carry-less multiplication: PCLMULQDQ folding 128 bytes per
// round, and its AVX-512 VPCLMULQDQ form folding 256. Only these functions are
// compiled for those instruction sets, so the rest of the tool stays baseline
// x86-64; a path is taken only when the processor reports its features.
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
// (Template, so the constants are computed by the compiler.)
template <unsigned D>
CRC_CLMUL_TARGET inline __m128i Distance() {
    constexpr uint64_t hi = XPowMod(D + 64);
    constexpr uint64_t lo = XPowMod(D);
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

CRC_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// Folds the remaining whole blocks into acc, then turns acc into the
// register: acc is congruent to everything read so far, so its CRC from a
// zero register is the register value, and the tail goes on from there.
CRC_CLMUL_TARGET inline uint32_t FinishFold(__m128i acc, const uint8_t *p, size_t len, __m128i swap) {
    const __m128i k128 = Distance<128>();
    while (len >= 16) {
        acc = _mm_xor_si128(Fold(acc, k128), Load(p, swap));
        p += 16;
        len -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), _mm_shuffle_epi8(acc, swap));
    return Slice16(p, len, Slice16(rest, sizeof rest, 0));
}

}  // namespace

// Asked once; the answer is kept for every later call.
bool ClmulAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    }();
    return available;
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

    const __m128i k1024 = Distance<1024>();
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
    acc = _mm_xor_si128(acc, Fold(x0, Distance<7 * 128>()));
    acc = _mm_xor_si128(acc, Fold(x1, Distance<6 * 128>()));
    acc = _mm_xor_si128(acc, Fold(x2, Distance<5 * 128>()));
    acc = _mm_xor_si128(acc, Fold(x3, Distance<4 * 128>()));
    acc = _mm_xor_si128(acc, Fold(x4, Distance<3 * 128>()));
    acc = _mm_xor_si128(acc, Fold(x5, Distance<2 * 128>()));
    acc = _mm_xor_si128(acc, Fold(x6, Distance<128>()));

    return FinishFold(acc, p, len, swap);
}

// AVX-512 with VPCLMULQDQ: the same folding on four 128-bit lanes per
// register, 256 bytes per round. The final lanes go to the 128-bit code above.
#define CRC_VPCLMUL_TARGET __attribute__((target("pclmul,ssse3,avx512f,avx512bw,vpclmulqdq")))

namespace {

CRC_VPCLMUL_TARGET inline __m512i Load512(const uint8_t *p, __m512i swap) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), swap);
}

template <unsigned D>
CRC_VPCLMUL_TARGET inline __m512i Distance512() {
    constexpr auto hi = static_cast<long long>(XPowMod(D + 64));
    constexpr auto lo = static_cast<long long>(XPowMod(D));
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// ByteSwapMask in each of the four lanes.
CRC_VPCLMUL_TARGET inline __m512i ByteSwapMask512() {
    const long long hi = 0x0001020304050607LL;
    const long long lo = 0x08090A0B0C0D0E0FLL;
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

CRC_VPCLMUL_TARGET inline __m512i Fold512(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x11), _mm512_clmulepi64_epi128(x, k, 0x00));
}

}  // namespace

bool VpclmulAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return ClmulAvailable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("vpclmulqdq");
    }();
    return available;
}

CRC_VPCLMUL_TARGET uint32_t VpclmulUpdate(const uint8_t *p, size_t len, uint32_t crc) {
    if (len < 512) {
        return ClmulUpdate(p, len, crc);
    }
    const __m512i swap = ByteSwapMask512();
    __m512i x0 = Load512(p, swap);
    __m512i x1 = Load512(p + 64, swap);
    __m512i x2 = Load512(p + 128, swap);
    __m512i x3 = Load512(p + 192, swap);
    x0 = _mm512_xor_si512(x0, _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0));
    p += 256;
    len -= 256;

    const __m512i k2048 = Distance512<2048>();
    while (len >= 256) {
        x0 = _mm512_xor_si512(Fold512(x0, k2048), Load512(p, swap));
        x1 = _mm512_xor_si512(Fold512(x1, k2048), Load512(p + 64, swap));
        x2 = _mm512_xor_si512(Fold512(x2, k2048), Load512(p + 128, swap));
        x3 = _mm512_xor_si512(Fold512(x3, k2048), Load512(p + 192, swap));
        p += 256;
        len -= 256;
    }
    // Onto the last register, then 64 bytes at a time.
    __m512i acc = x3;
    acc = _mm512_xor_si512(acc, Fold512(x0, Distance512<3 * 512>()));
    acc = _mm512_xor_si512(acc, Fold512(x1, Distance512<2 * 512>()));
    acc = _mm512_xor_si512(acc, Fold512(x2, Distance512<512>()));
    const __m512i k512 = Distance512<512>();
    while (len >= 64) {
        acc = _mm512_xor_si512(Fold512(acc, k512), Load512(p, swap));
        p += 64;
        len -= 64;
    }
    // Lane i of acc lies (3 - i) blocks before lane 3.
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, acc);
    __m128i last = lanes[3];
    last = _mm_xor_si128(last, Fold(lanes[0], Distance<3 * 128>()));
    last = _mm_xor_si128(last, Fold(lanes[1], Distance<2 * 128>()));
    last = _mm_xor_si128(last, Fold(lanes[2], Distance<128>()));
    return FinishFold(last, p, len, ByteSwapMask());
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

bool VpclmulAvailable() {
    return false;
}

uint32_t VpclmulUpdate(const uint8_t *p, size_t len, uint32_t crc) {
    return Slice16(p, len, crc);
}

}  // namespace crc_detail

#endif
