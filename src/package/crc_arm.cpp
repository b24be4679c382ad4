// CRC-32/MPEG-2 by carry-less multiplication (PMULL), folding 64 bytes per
// round. Built with the crypto extension for these functions only; taken only
// when the kernel reports PMULL (many 32-bit boards lack it).
#include "package/crc_internal.h"

#if defined(__aarch64__) || (defined(__arm__) && defined(__ARM_PCS_VFP))

#include <arm_neon.h>
#include <sys/auxv.h>

#if defined(__aarch64__)
#define CRC_PMULL_TARGET __attribute__((target("+crypto")))
#ifndef HWCAP_PMULL
#define HWCAP_PMULL (1UL << 4)
#endif
#else
#define CRC_PMULL_TARGET __attribute__((target("arch=armv8-a,fpu=crypto-neon-fp-armv8")))
#ifndef HWCAP2_PMULL
#define HWCAP2_PMULL (1UL << 1)
#endif
#endif

namespace crc_detail {
namespace {

// Byte-reversed block: its first byte becomes the top of the 128-bit value.
CRC_PMULL_TARGET inline uint64x2_t Load(const uint8_t *p) {
    uint8x16_t v = vrev64q_u8(vld1q_u8(p));
    return vreinterpretq_u64_u8(vextq_u8(v, v, 8));
}

struct Distance {
    poly64_t hi;  // x^(d+64) mod P
    poly64_t lo;  // x^d mod P
};

// (Template, so the constants are computed by the compiler.)
template <unsigned D>
constexpr Distance MakeDistance() {
    constexpr Distance k{static_cast<poly64_t>(XPowMod(D + 64)), static_cast<poly64_t>(XPowMod(D))};
    return k;
}

CRC_PMULL_TARGET inline uint64x2_t Fold(uint64x2_t x, Distance k) {
    poly128_t h = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(x, 1)), k.hi);
    poly128_t l = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(x, 0)), k.lo);
    return veorq_u64(vreinterpretq_u64_p128(h), vreinterpretq_u64_p128(l));
}

}  // namespace

// Asked once; the answer is kept for every later call.
bool PmullAvailable() {
#if defined(__aarch64__)
    static const bool available = (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#else
    static const bool available = (getauxval(AT_HWCAP2) & HWCAP2_PMULL) != 0;
#endif
    return available;
}

CRC_PMULL_TARGET uint32_t PmullUpdate(const uint8_t *p, size_t len, uint32_t crc) {
    if (len < 128) {
        return Slice16(p, len, crc);
    }
    uint64x2_t x0 = Load(p);
    uint64x2_t x1 = Load(p + 16);
    uint64x2_t x2 = Load(p + 32);
    uint64x2_t x3 = Load(p + 48);
    // The starting register is the same as XORing it into the first 4 bytes.
    x0 = veorq_u64(x0, vcombine_u64(vcreate_u64(0), vcreate_u64(uint64_t{crc} << 32)));
    p += 64;
    len -= 64;

    constexpr Distance k512 = MakeDistance<512>();
    while (len >= 64) {
        x0 = veorq_u64(Fold(x0, k512), Load(p));
        x1 = veorq_u64(Fold(x1, k512), Load(p + 16));
        x2 = veorq_u64(Fold(x2, k512), Load(p + 32));
        x3 = veorq_u64(Fold(x3, k512), Load(p + 48));
        p += 64;
        len -= 64;
    }

    uint64x2_t acc = x3;
    acc = veorq_u64(acc, Fold(x0, MakeDistance<3 * 128>()));
    acc = veorq_u64(acc, Fold(x1, MakeDistance<2 * 128>()));
    acc = veorq_u64(acc, Fold(x2, MakeDistance<128>()));

    constexpr Distance k128 = MakeDistance<128>();
    while (len >= 16) {
        acc = veorq_u64(Fold(acc, k128), Load(p));
        p += 16;
        len -= 16;
    }

    // Back to byte order; the CRC of acc from a zero register is the register.
    uint8x16_t v = vrev64q_u8(vreinterpretq_u8_u64(acc));
    uint8_t rest[16];
    vst1q_u8(rest, vextq_u8(v, v, 8));
    return Slice16(p, len, Slice16(rest, sizeof rest, 0));
}

}  // namespace crc_detail

#else

namespace crc_detail {

bool PmullAvailable() {
    return false;
}

uint32_t PmullUpdate(const uint8_t *p, size_t len, uint32_t crc) {
    return Slice16(p, len, crc);
}

}  // namespace crc_detail

#endif
