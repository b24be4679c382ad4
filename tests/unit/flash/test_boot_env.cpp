#include "flash/boot_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstring>

#include "flash_sim.h"

namespace {

// Bit by bit, independent of the table the code uses.
uint32_t ReferenceCrc32(const unsigned char *buf, size_t len) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
        c ^= buf[i];
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ ((c & 1) != 0 ? 0xEDB88320u : 0);
        }
    }
    return ~c;
}

TEST(BootEnvDecision, SizeRule) {
    struct Case {
        const char *pub;
        uint32_t size;
    };
    const Case cases[] = {
        {"B3022X14", ENV_BLOCK_LARGE}, {"B3022X15", ENV_BLOCK_SMALL}, {"B3023X00", ENV_BLOCK_SMALL},
        {"B3021X99", ENV_BLOCK_LARGE}, {"B30", ENV_BLOCK_LARGE},      {"", ENV_BLOCK_LARGE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_EnvBlockSize(c.pub), c.size) << c.pub;
    }
}

TEST(BootEnvDecision, FirstMatchingStepDecides) {
    struct Case {
        const char *inner, *pub, *rev, *board;
        int result;
        const char *log;
    };
    const Case cases[] = {
        {"QRTXK410M007D05", "B3022X14", "U158", "Unknown", 1, "Image need to update env\n"},
        {"QRTXK410M007D05-extra", "B3022X14", "U158", "Unknown", 1, "Image need to update env\n"},
        {"PLMWK410M002D18", "B3021X30", "U158", "HBX-C410-T16", 1, "Image need to update env\n"},
        {"QRTXK410M007D04", "B3022X14", "U157", "Unknown", 0, ""},
        {"QRTXK410M007D05", "B3022X14", "U157", "HBX-C410-T24x32-A", 0, ""},
        {"QRTXK410M007D05", "B3022X14", "U157", "HBX-C410-T24x64-A", 0, ""},
        {"QRTXK410M007D05", "B3022X14", "U157", "HBX-C410-T24x64-AB", 1, "Image need to update env\n"},
        {"QRTXK410M007D05", "B3022X15", "U157", "Unknown", 1, "Local need to update env\n"},
        {"QRTXK410M007D05", "B3022X15", "U158", "Unknown", 0, ""},
        {"QRTXK410M007D05", "B3023X00", "U160", "Unknown", 0, ""},
        {"QRTXK410M007D05", "B3023X00", "Unknown", "Unknown", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.inner) + " " + c.pub + " " + c.rev + " " + c.board);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_DecideEnvUpdate(c.inner, c.pub, c.rev, c.board), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    }
}

class BootEnvReseal : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        sim.Geometry(MTD_NANDFLASH, 0x100000, 0x20000);
        env = PatternBytes(0x100000, 11);
        bak = PatternBytes(0x100000, 12);
        ASSERT_TRUE(WriteBytes(dir / "env", env));
        ASSERT_TRUE(WriteBytes(dir / "bak", bak));
    }
    SimMtd sim;
    ScratchDir dir;
    std::vector<unsigned char> env, bak;
};

TEST_P(BootEnvReseal, EachCopyGetsTheCrcOfItsOwnBlock) {
    const uint32_t size = GetParam();
    ASSERT_EQ(UPDATE_UpdateEnvCrcOn((dir / "env").c_str(), (dir / "bak").c_str(), size), 0);
    ASSERT_EQ(sim.erases.size(), 2u);
    EXPECT_EQ(sim.erases[0], std::make_pair(0u, size));
    EXPECT_EQ(sim.erases[1], std::make_pair(0u, size));
    const std::pair<std::string, std::vector<unsigned char> *> copies[] = {{"env", &env}, {"bak", &bak}};
    for (const auto &[name, original] : copies) {
        SCOPED_TRACE(name);
        std::vector<unsigned char> now = ReadBytes(dir / name);
        ASSERT_EQ(now.size(), original->size());
        uint32_t stored;
        std::memcpy(&stored, now.data(), 4);
        EXPECT_EQ(stored, ReferenceCrc32(original->data() + 4, size - 4));
        EXPECT_TRUE(std::equal(now.begin() + 4, now.end(), original->begin() + 4));  // within and beyond the block
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, BootEnvReseal, ::testing::Values(ENV_BLOCK_SMALL, ENV_BLOCK_LARGE));

TEST_F(BootEnvReseal, FailuresReturnTheirResultWithTheirMessage) {
    struct Case {
        const char *name;
        std::string envPath, bakPath;
        int failErase;
        int result;
        std::string log;
    };
    const std::string missing = dir / "missing";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const Case cases[] = {
        {"environment missing", missing, dir / "bak", 0, -1, "Failed to open " + missing + "\n"},
        {"backup missing", dir / "env", missing, 0, -1, "Failed to open " + missing + "\n"},
        {"environment erase fails", dir / "env", dir / "bak", 1, -1,
         "Env Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n"},
        {"backup erase fails", dir / "env", dir / "bak", 2, -1,
         "BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n"},
        {"environment cannot seek", dir / "fifo", dir / "bak", 0, -1, "Failed to opt file postion\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.erases.clear();
        sim.failEraseCall = c.failErase;
        testing::internal::CaptureStdout();
        int rc = UPDATE_UpdateEnvCrcOn(c.envPath.c_str(), c.bakPath.c_str(), ENV_BLOCK_SMALL);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(out, c.log);
    }
    // The backup is erased only after the environment was written back whole:
    // when its erase fails, the environment holds its variables under the new
    // CRC and the backup was never touched.
    std::vector<unsigned char> now = ReadBytes(dir / "env");
    ASSERT_EQ(now.size(), env.size());
    uint32_t stored;
    std::memcpy(&stored, now.data(), 4);
    EXPECT_EQ(stored, ReferenceCrc32(env.data() + 4, ENV_BLOCK_SMALL - 4));
    EXPECT_TRUE(std::equal(now.begin() + 4, now.end(), env.begin() + 4));
    EXPECT_EQ(ReadBytes(dir / "bak"), bak);
}

}  // namespace
