#include "package/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t Reference(const uint8_t *p, size_t len, uint32_t crc) {
    return UPDATE_CrcUpdatePath(CRC_PATH_TABLE, p, len, crc);
}

std::vector<CRC_PATH_E> FastPaths() {
    std::vector<CRC_PATH_E> paths;
    for (int i = CRC_PATH_SLICE16; i < CRC_PATH_COUNT; ++i) {
        auto path = static_cast<CRC_PATH_E>(i);
        if (UPDATE_CrcPathAvailable(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

TEST(CrcMpeg, CheckValues) {
    const char *check = "123456789";
    EXPECT_EQ(Reference(reinterpret_cast<const uint8_t *>(check), 9, 0xFFFFFFFFu), 0x0376E6E7u);
    EXPECT_EQ(UPDATE_CrcUpdate(check, 9, 0xFFFFFFFFu), 0x0376E6E7u);
    // The payload of a package of exactly 4096 bytes is empty.
    EXPECT_EQ(UPDATE_CrcUpdate(check, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
    // GNU cksum uses the same polynomial but appends the length and inverts.
    const uint8_t lengthByte = 9;
    uint32_t cksum = ~UPDATE_CrcUpdate(&lengthByte, 1, UPDATE_CrcUpdate(check, 9, 0));
    EXPECT_EQ(cksum, 930766865u);
}

TEST(CrcMpeg, ActivePathIsTheFastestAvailable) {
    CRC_PATH_E active = UPDATE_CrcActivePath();
    EXPECT_TRUE(UPDATE_CrcPathAvailable(active));
    EXPECT_NE(active, CRC_PATH_TABLE);
    if (UPDATE_CrcPathAvailable(CRC_PATH_CLMUL) || UPDATE_CrcPathAvailable(CRC_PATH_PMULL)) {
        EXPECT_NE(active, CRC_PATH_SLICE16);
    }
    EXPECT_STREQ(UPDATE_CrcPathName(CRC_PATH_SLICE16), "slice16");
}

// Every length up to a few thousand bytes, at every alignment within 16
// bytes, from random registers: each path equals the table step.
TEST(CrcMpeg, EveryLengthAndAlignmentMatchesReference) {
    constexpr size_t kMaxLen = 3072;
    constexpr size_t kAlign = 16;
    const std::vector<CRC_PATH_E> paths = FastPaths();
    std::mt19937 rng(20240607);
    std::vector<uint8_t> data(kMaxLen + kAlign + 64);
    for (auto &b : data) {
        b = static_cast<uint8_t>(rng());
    }
    for (size_t len = 0; len <= kMaxLen; ++len) {
        for (size_t align = 0; align < kAlign; ++align) {
            uint32_t start = rng();
            const uint8_t *p = data.data() + align;
            uint32_t want = Reference(p, len, start);
            for (CRC_PATH_E path : paths) {
                uint32_t got = UPDATE_CrcUpdatePath(path, p, len, start);
                if (got != want) {
                    FAIL() << UPDATE_CrcPathName(path) << " len " << len << " align " << align << " got " << got
                           << " want " << want;
                }
            }
        }
    }
}

// A buffer split at random points and run piece by piece gives the same
// register as one run over the whole buffer.
TEST(CrcMpeg, RandomSplitsContinueTheRegister) {
    std::mt19937 rng(77);
    std::vector<uint8_t> data(1 << 20);
    for (auto &b : data) {
        b = static_cast<uint8_t>(rng());
    }
    const std::vector<CRC_PATH_E> paths = FastPaths();
    for (int round = 0; round < 240; ++round) {
        size_t len = (round < 200) ? rng() % 5000 : rng() % data.size();
        size_t offset = rng() % (data.size() - len + 1);
        const uint8_t *p = data.data() + offset;
        uint32_t want = Reference(p, len, 0xFFFFFFFFu);
        for (CRC_PATH_E path : paths) {
            uint32_t crc = 0xFFFFFFFFu;
            size_t done = 0;
            while (done < len) {
                size_t piece = 1 + rng() % (len - done);
                crc = UPDATE_CrcUpdatePath(path, p + done, piece, crc);
                done += piece;
            }
            ASSERT_EQ(crc, want) << UPDATE_CrcPathName(path) << " round " << round << " len " << len;
        }
    }
}

// Patterns that stress the folding: all ones, all zeros, a single set bit.
TEST(CrcMpeg, PatternBuffersMatchReference) {
    for (CRC_PATH_E path : FastPaths()) {
        SCOPED_TRACE(UPDATE_CrcPathName(path));
        for (size_t len : {128u, 255u, 256u, 257u, 511u, 512u, 513u, 4096u, 65537u}) {
            std::vector<uint8_t> ones(len, 0xFF);
            std::vector<uint8_t> zeros(len, 0);
            std::vector<uint8_t> bit(len, 0);
            bit[len / 2] = 0x10;
            for (const auto *buf : {&ones, &zeros, &bit}) {
                for (uint32_t start : {0u, 0xFFFFFFFFu, 0x80000001u}) {
                    EXPECT_EQ(UPDATE_CrcUpdatePath(path, buf->data(), len, start), Reference(buf->data(), len, start))
                        << "len " << len;
                }
            }
        }
    }
}

TEST(Crc32, StandardCheckValueAndContinuation) {
    const std::string a = "1234";
    const std::string b = "56789";
    const std::string ab = a + b;
    EXPECT_EQ(CRC32_Calc(0, ab.data(), ab.size()), 0xCBF43926u);
    EXPECT_EQ(CRC32_Calc(CRC32_Calc(0, a.data(), a.size()), b.data(), b.size()), 0xCBF43926u);
    EXPECT_EQ(CRC32_Calc(0, nullptr, 0), 0u);
    // No inversion in the bare step: the register of an empty run is unchanged.
    EXPECT_EQ(CRC32_Update(0x12345678u, ab.data(), 0), 0x12345678u);
    EXPECT_EQ(CRC32_Update(0xFFFFFFFFu, ab.data(), ab.size()), ~0xCBF43926u);
}

}  // namespace
