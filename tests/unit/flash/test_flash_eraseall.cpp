#include "flash/flash_eraseall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "flash_sim.h"

namespace {

std::string Line(uint32_t kib, uint32_t start, unsigned percent) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "\rErasing %u Kibyte @ %x - %2u%% complete.", kib, start, percent);
    return buf;
}

int Erase(std::vector<std::string> args, Streams &io) {
    args.insert(args.begin(), "flash_eraseall");
    return RunApplet(UPDATE_FlashEraseAll, args, io);
}

TEST(FlashEraseAll, NorWithoutBadBlockSupportErasesEveryBlock) {
    SimMtd sim;
    sim.Geometry(MTD_NORFLASH, 0x100000, 0x10000);
    sim.noBadBlockSupport = true;
    Streams io;
    ASSERT_EQ(Erase({"/dev/null"}, io), 0) << io.Err();
    std::string expect;
    for (uint32_t start = 0; start <= 0x100000; start += 0x10000) {
        expect += Line(64, start, start * 100 / 0x100000);
    }
    expect += "\n";
    EXPECT_EQ(io.Out(), expect);
    EXPECT_EQ(io.Err(), "");
    EXPECT_EQ(sim.erases.size(), 16u);
    EXPECT_EQ(sim.badBlockQueries, 1);  // the check is off after the first answer
}

TEST(FlashEraseAll, NandSkipsItsBadBlock) {
    SimMtd sim;
    sim.Geometry(MTD_NANDFLASH, 0x100000, 0x20000);
    sim.badBlocks = {0x40000};
    Streams io;
    ASSERT_EQ(Erase({"/dev/null"}, io), 0) << io.Err();
    std::string out = io.Out();
    EXPECT_NE(
        out.find(Line(128, 0x20000, 12) + "update: \nSkipping bad block at 0x00040000\n" + Line(128, 0x60000, 37)),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("@ 40000 "), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - Line(128, 0x100000, 100).size() - 1), Line(128, 0x100000, 100) + "\n");
    ASSERT_EQ(sim.erases.size(), 7u);
    for (const auto &e : sim.erases) {
        EXPECT_NE(e.first, 0x40000u);
        EXPECT_EQ(e.second, 0x20000u);
    }
}

TEST(FlashEraseAll, ProgressOfAMultiGibDeviceIsComputedIn64Bits) {
    SimMtd sim;
    sim.Geometry(MTD_NORFLASH, 0xF0000000u, 0x10000000u);
    sim.noBadBlockSupport = true;
    Streams io;
    ASSERT_EQ(Erase({"/dev/null"}, io), 0);
    EXPECT_NE(io.Out().find(Line(262144, 0xE0000000u, 93)), std::string::npos) << io.Out();
    EXPECT_NE(io.Out().find(Line(262144, 0xF0000000u, 100) + "\n"), std::string::npos);
    EXPECT_EQ(sim.erases.size(), 15u);
}

TEST(FlashEraseAll, ErrorsEndWithTheirMessageAndStatusOne) {
    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir / "plain", {1, 2, 3}));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        uint8_t type;
        bool notMtd, noBadBlocks;
        int badBlockErrno, failErase;
        std::string err;
        size_t erases;
    };
    const std::vector<Case> cases = {
        // clang-format off
        {"no operand", {}, MTD_NANDFLASH, false, false, 0, 0, "Usage: flash_eraseall device\n", 0},
        {"option taken as the device", {"-j", "/dev/null"}, MTD_NANDFLASH, false, false, 0, 0,
         "update: can't open '-j' (error No such file or directory)\n", 0},
        {"regular file", {dir / "plain"}, MTD_NANDFLASH, false, false, 0, 0,
         "update: " + dir / "plain" + ": not a char device\n", 0},
        {"not MTD", {"/dev/null"}, MTD_NANDFLASH, true, false, 0, 0,
         "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n", 0},
        {"NAND without bad-block support", {"/dev/null"}, MTD_NANDFLASH, false, true, 0, 0,
         "update: bad block check not available\n", 0},
        {"bad-block query error", {"/dev/null"}, MTD_NANDFLASH, false, false, EIO, 0,
         "update: MEMGETBADBLOCK error (error Input/output error)\n", 0},
        {"erase fails", {"/dev/null"}, MTD_NANDFLASH, false, false, 0, 3,
         "update: ioctl 0x40084d02 failed (error Input/output error)\n", 2},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimMtd sim;
        sim.Geometry(c.type, 0x100000, 0x20000);
        sim.notMtd = c.notMtd;
        sim.noBadBlockSupport = c.noBadBlocks;
        sim.badBlockErrno = c.badBlockErrno;
        sim.failEraseCall = c.failErase;
        Streams io;
        EXPECT_EQ(Erase(c.args, io), 1);
        EXPECT_EQ(io.Err(), c.err);
        EXPECT_EQ(sim.erases.size(), c.erases);
    }
}

TEST(FlashEraseAll, BlockDeviceIsNotACharDevice) {
    const char *candidates[] = {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1", "/dev/ram0"};
    for (const char *path : candidates) {
        struct stat st {};
        int fd = open(path, O_RDWR);
        if (fd < 0) {
            continue;
        }
        close(fd);
        if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode)) {
            continue;
        }
        SimMtd sim;
        sim.Geometry(MTD_NANDFLASH, 0x100000, 0x20000);
        Streams io;
        EXPECT_EQ(Erase({path}, io), 1);
        EXPECT_EQ(io.Err(), std::string("update: ") + path + ": not a char device\n");
        EXPECT_TRUE(sim.erases.empty());
        return;
    }
    GTEST_SKIP() << "no block device to open here; the emulator scenario covers it";
}

}  // namespace
