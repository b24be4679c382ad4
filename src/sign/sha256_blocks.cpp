/*
 * Runs SHA-256's compression over whole 64-byte blocks with x86-64 or Arm SHA instructions; builds
 * for other processors get stubs. BlocksAvailable has to be asked first, since Blocks uses
 * instructions the processor may lack. Both real versions keep the state in two vector registers,
 * take each block in 16 groups of four rounds and hold just the latest 16 schedule words. Padding
 * and partial blocks are left to the caller.
 */
#include "sign/sha256_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_PCS_VFP))
#include <arm_neon.h>
#include <sys/auxv.h>
#endif

namespace sha256_detail {

// The alignment is required: the x86 code loads four constants at a time with _mm_load_si128,
// which faults on an unaligned address.
alignas(16) const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

#if defined(__x86_64__)

// Enables the instructions for the marked function alone, so the rest of the program still runs on
// processors without them.
#define SHA256_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

bool BlocksAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
    }();
    return available;
}

// The state lives as ABEF and CDGH, the order the round instruction wants.
SHA256_NI_TARGET void Blocks(uint32_t (&state)[8], const uint8_t *data, size_t count) {
    // Message words are big-endian: this reverses the bytes within each 32-bit word.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
    // The names give the lanes from highest to lowest. Swapping pairs makes dcba into cdab,
    // reversing makes hgfe into efgh; the halves ab and ef then join as abef, cd and gh as cdgh.
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, data += 64) {
        const __m128i abefStart = abef;
        const __m128i cdghStart = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), swap);
            } else {
                // w is a ring of four groups, the oldest being replaced. For g = 4, w[0] turns
                // from words 0-3 into 16-19: msg1 brings in words 1-4, the alignr picks words
                // 9-12, and msg2 adds the part that depends on words 14-17.
                __m128i x = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
            }
            __m128i msg = _mm_add_epi32(w[g & 3], _mm_load_si128(reinterpret_cast<const __m128i *>(&kRound[4 * g])));
            // Each instruction does two rounds and yields the new ABEF, while the old ABEF serves
            // as the next CDGH; hence the swapped roles in the second call. The 0x0E shuffle
            // brings the upper two message words down for it.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(msg, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }
    // Undoes the reordering, so that state is again a to h in memory.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_PCS_VFP))

#if defined(__aarch64__)
#define SHA256_CE_TARGET __attribute__((target("+crypto")))
#ifndef HWCAP_SHA2
#define HWCAP_SHA2 (1UL << 6)
#endif
#define SHA256_HWCAP_WORD AT_HWCAP
#define SHA256_HWCAP_BIT HWCAP_SHA2
#else
#define SHA256_CE_TARGET __attribute__((target("arch=armv8-a,fpu=crypto-neon-fp-armv8")))
#ifndef HWCAP2_SHA2
#define HWCAP2_SHA2 (1UL << 3)
#endif
#define SHA256_HWCAP_WORD AT_HWCAP2
#define SHA256_HWCAP_BIT HWCAP2_SHA2
#endif

bool BlocksAvailable() {
    // getauxval gives 0 for an entry the kernel does not supply, which reads as not available.
    static const bool available = (getauxval(SHA256_HWCAP_WORD) & SHA256_HWCAP_BIT) != 0;
    return available;
}

SHA256_CE_TARGET void Blocks(uint32_t (&state)[8], const uint8_t *data, size_t count) {
    uint32x4_t abcd = vld1q_u32(&state[0]);
    uint32x4_t efgh = vld1q_u32(&state[4]);
    for (; count > 0; --count, data += 64) {
        const uint32x4_t abcdStart = abcd;
        const uint32x4_t efghStart = efgh;
        uint32x4_t w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                w[g] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * g)));
            } else {
                // The same ring as on x86: su0 takes the oldest two groups, su1 the newest two.
                w[g & 3] = vsha256su1q_u32(vsha256su0q_u32(w[g & 3], w[(g + 1) & 3]), w[(g + 2) & 3], w[(g + 3) & 3]);
            }
            const uint32x4_t msg = vaddq_u32(w[g & 3], vld1q_u32(&kRound[4 * g]));
            // vsha256h2q needs a to d from before these four rounds, and the next line overwrites
            // them.
            const uint32x4_t before = abcd;
            abcd = vsha256hq_u32(abcd, efgh, msg);
            efgh = vsha256h2q_u32(efgh, before, msg);
        }
        abcd = vaddq_u32(abcd, abcdStart);
        efgh = vaddq_u32(efgh, efghStart);
    }
    vst1q_u32(&state[0], abcd);
    vst1q_u32(&state[4], efgh);
}

#else

bool BlocksAvailable() {
    return false;
}

// Exists so that callers link; with BlocksAvailable false, UPDATE_Sha256 stays with mbed TLS.
void Blocks(uint32_t (&)[8], const uint8_t *, size_t) {}

#endif

}  // namespace sha256_detail
