/*
 * Runs the flash copy applet on an image file and a simulated flash device, then checks exit
 * status, console text, recorded erases and resulting bytes. The fixture installs the simulated
 * MTD driver before the applet runs, so geometry and erase answers come from it, while data goes
 * through ordinary files or device nodes such as /dev/zero. The expected output shows the order of
 * work: the range is erased, then written, then verified, in 8 KiB chunks.
 */
#include "flash/flashcp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "flash_sim.h"

namespace {

constexpr uint32_t KIB64 = 0x10000;

class FlashcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.Geometry(MTD_NORFLASH, 0x100000, KIB64);
        image = PatternBytes(0x8000, 1);
        ASSERT_TRUE(WriteBytes(dir / "image.bin", image));
        // 0xA5 tells untouched flash apart from erased flash, which reads 0xFF.
        before = std::vector<unsigned char>(0x100000, 0xA5);
        ASSERT_TRUE(WriteBytes(dir / "flash", before));
    }
    // The applet sees its name as argv[0], so it goes in front. Output collects in io for the
    // whole test.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "flashcp");
        return RunApplet(UPDATE_FlashCopy, args, io);
    }
    std::string File() { return dir / "image.bin"; }
    std::string Flash() { return dir / "flash"; }

    SimMtd sim;
    ScratchDir dir;
    Streams io;
    std::vector<unsigned char> image;
    std::vector<unsigned char> before;
};

TEST_F(FlashcpTest, CopiesTheRangeWithItsProgressLines) {
    ASSERT_EQ(Run({"-g", "0x100", "-l", "0x3000", "-o", "0x20000", File(), Flash()}), 0) << io.Err();
    // Progress gives the kilobytes finished before each chunk, so the last line stops short of
    // 100%: 12 KiB is chunks at 0 and 8, and 8 * 100 / 12 gives 66.
    EXPECT_EQ(io.Out(),
              "\rErasing block: 1/1 (100%) \n"
              "\rWriting kb: 0/12 (0%) \rWriting kb: 8/12 (66%) \n"
              "\rVerifying kb: 0/12 (0%) \rVerifying kb: 8/12 (66%) \n");
    EXPECT_EQ(io.Err(), "");
    ASSERT_EQ(sim.erases.size(), 1u);
    EXPECT_EQ(sim.erases[0], std::make_pair(0x20000u, KIB64));

    std::vector<unsigned char> flash = ReadBytes(Flash());
    ASSERT_EQ(flash.size(), before.size());
    std::vector<unsigned char> expect = before;
    // The erase covers the whole 64 KiB block although only 0x3000 bytes are written, so 0x23000
    // to 0x2FFFF must stay 0xFF.
    std::fill(expect.begin() + 0x20000, expect.begin() + 0x30000, 0xFF);
    std::copy(image.begin() + 0x100, image.begin() + 0x3100, expect.begin() + 0x20000);
    EXPECT_TRUE(flash == expect);
}

TEST_F(FlashcpTest, LengthZeroCopiesTheWholeFile) {
    ASSERT_EQ(Run({File(), Flash()}), 0) << io.Err();
    EXPECT_EQ(sim.erases.size(), 1u);
    std::vector<unsigned char> flash = ReadBytes(Flash());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_NE(io.Out().find("\rWriting kb: 24/32 (75%) \n"), std::string::npos) << io.Out();
}

TEST_F(FlashcpTest, OneByteErasesOneBlockAndWritesOneByte) {
    // Options may repeat (the last counts) and take octal and hexadecimal.
    ASSERT_EQ(Run({"-l", "5", "-o", "0x40000", "-l", "01", File(), Flash()}), 0) << io.Err();
    // One byte is 0 whole kilobytes, so the total is 0 and the percentage must come out as 0
    // without a division by zero.
    EXPECT_EQ(io.Out(), "\rErasing block: 1/1 (100%) \n\rWriting kb: 0/0 (0%) \n\rVerifying kb: 0/0 (0%) \n");
    std::vector<unsigned char> flash = ReadBytes(Flash());
    EXPECT_EQ(flash[0x40000], image[0]);
    EXPECT_EQ(flash[0x40001], 0xFF);
    EXPECT_EQ(flash[0x4FFFF], 0xFF);
    EXPECT_EQ(flash[0x50000], 0xA5);
}

TEST_F(FlashcpTest, ErrorsEndWithTheirMessageAndStatusOne) {
    const std::string usage = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string err;
        // Successful erases only: the simulated driver records a call after its checks pass. The
        // short read expects 1 because erasing precedes reading: from 0x100 only 0x7F00 of the
        // 0x8000 bytes remain.
        size_t erases;
    };
    const std::vector<Case> cases = {
        // clang-format off
        {"the named -v", {"-v", File(), Flash()}, usage, 0},
        {"unknown option", {"-x", File(), Flash()}, usage, 0},
        {"help", {"-h"}, usage, 0},
        {"missing value", {File(), Flash(), "-g"}, usage, 0},
        {"no operands", {}, usage, 0},
        {"no device", {File()}, usage, 0},
        {"file missing", {dir / "none", Flash()}, "update: can't open '" + dir / "none" + "' (error No such file or directory)\n", 0},
        {"device missing", {File(), dir / "nodev"}, "update: can't open '" + dir / "nodev" + "' (error No such file or directory)\n", 0},
        {"unaligned flash offset", {"-l", "0x100", "-o", "0x1000", File(), Flash()},
         "update: erase error at 0x1000 on " + Flash() + " (error Invalid argument)\n", 0},
        {"runs past the end of the file", {"-g", "0x100", File(), Flash()}, "update: short read\n", 1},
        {"second block fails to erase", {"-l", "0x20000", File(), Flash()},
         "update: erase error at 0x10000 on " + Flash() + " (error Input/output error)\n", 1},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The record's size also numbers the next erase for failEraseCall, so entries left from an
        // earlier case would make the wrong call fail.
        sim.erases.clear();
        sim.failEraseCall = std::string(c.name) == "second block fails to erase" ? 2 : 0;
        // Streams return everything written since they were made, so each case needs its own.
        Streams local;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "flashcp");
        EXPECT_EQ(RunApplet(UPDATE_FlashCopy, args, local), 1);
        EXPECT_EQ(local.Err(), c.err);
        EXPECT_EQ(sim.erases.size(), c.erases);
    }
}

TEST_F(FlashcpTest, NonMtdNodeIsRefusedBeforeAnyErase) {
    sim.notMtd = true;
    // /dev/null opens normally, so the refusal comes from the failed geometry query.
    EXPECT_EQ(Run({File(), "/dev/null"}), 1);
    EXPECT_EQ(io.Err(), "update: /dev/null is not a MTD flash device\n");
    EXPECT_EQ(io.Out(), "");
    EXPECT_TRUE(sim.erases.empty());
}

TEST_F(FlashcpTest, MismatchNamesTheFirstDifferingChunk) {
    // /dev/zero takes every write and reads back zeros: a file that starts
    // with one zero chunk differs from the second chunk on.
    std::vector<unsigned char> data(0x3000, 0);
    // 0x2345 lies in the second chunk, 0x2000 to 0x2FFF; the message names the chunk's start, not
    // the byte.
    data[0x2345] = 1;
    ASSERT_TRUE(WriteBytes(dir / "zeros.bin", data));
    EXPECT_EQ(Run({dir / "zeros.bin", "/dev/zero"}), 1);
    EXPECT_EQ(io.Err(), "update: verification mismatch at 0x2000\n");
    EXPECT_NE(io.Out().find("\rVerifying kb: 8/12 (66%) "), std::string::npos);
}

TEST_F(FlashcpTest, ShortReadWritesTheWholeChunksBeforeIt) {
    std::vector<unsigned char> data = PatternBytes(0x3000, 7);
    ASSERT_TRUE(WriteBytes(dir / "short.bin", data));
    EXPECT_EQ(Run({"-l", "0x5000", dir / "short.bin", Flash()}), 1);
    // 0x5000 bytes are 20 KiB. The second chunk finds only 0x1000 bytes left and is not written,
    // so its progress line has no closing newline.
    EXPECT_EQ(io.Out(), "\rErasing block: 1/1 (100%) \n\rWriting kb: 0/20 (0%) \rWriting kb: 8/20 (40%) ");
    EXPECT_EQ(io.Err(), "update: short read\n");
    std::vector<unsigned char> flash = ReadBytes(Flash());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x2000, flash.begin()));
    EXPECT_TRUE(
        std::all_of(flash.begin() + 0x2000, flash.begin() + 0x10000, [](unsigned char b) { return b == 0xFF; }));
}

TEST_F(FlashcpTest, WriteErrorNamesTheChunkAndTheWriteResult) {
    // /dev/full refuses every write.
    EXPECT_EQ(Run({"-l", "0x3000", File(), "/dev/full"}), 1);
    EXPECT_EQ(io.Err(), "update: write error at 0x0 on /dev/full, write returned -1 (error No space left on device)\n");
    EXPECT_EQ(io.Out(), "\rErasing block: 1/1 (100%) \n\rWriting kb: 0/12 (0%) ");
}

TEST_F(FlashcpTest, MismatchFarIntoTheRange) {
    std::vector<unsigned char> data(0x30000, 0);
    // 0x24001 falls in the chunk at 0x24000, which is 144 KiB in: 144 of 192 is 75%. Writing has
    // already finished by then, its last line at 184 of 192.
    data[0x24001] = 0x80;
    ASSERT_TRUE(WriteBytes(dir / "zeros.bin", data));
    EXPECT_EQ(Run({dir / "zeros.bin", "/dev/zero"}), 1);
    EXPECT_EQ(io.Err(), "update: verification mismatch at 0x24000\n");
    std::string out = io.Out();
    EXPECT_TRUE(out.ends_with("\rVerifying kb: 136/192 (70%) \rVerifying kb: 144/192 (75%) ")) << out;
    EXPECT_NE(out.find("\rWriting kb: 184/192 (95%) \n"), std::string::npos);
}

}  // namespace
