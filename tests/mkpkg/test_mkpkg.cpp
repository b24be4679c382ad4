#include "builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"
#include "package/crc.h"
#include "package/package_format.h"
#include "package/version.h"
#include "test_files.h"

namespace {

class MkpkgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.Valid());
        ASSERT_TRUE(UPDATE_SelectBoard(&board_));
        plan_.output = tmp_.File("Program.bin");
        plan_.inner = "INNER1";
        plan_.second = "x";
        plan_.pub = "A1001P02";
        plan_.compat = {"NVR8", "NVR9"};
    }
    // A sub-image file of the given size with bytes of its own.
    std::string Image(const std::string &name, size_t size, char seed) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(seed + i * 13 + i / 7);
        }
        TEST_WriteFile(tmp_.File(name), bytes);
        return bytes;
    }
    void Add(MKPKG_KIND_E kind, const std::string &name) {
        MKPKG_IMAGE_S image;
        std::string err;
        ASSERT_TRUE(MKPKG_KindTarget(board_, kind, &image.index, &image.defaultFlash, &err)) << err;
        image.path = tmp_.File(name);
        plan_.images.push_back(image);
    }
    std::string Build() {
        std::string err;
        MKPKG_Create(plan_, &err);
        return err;
    }
    PACKET_HEAD_S ReadHead() {
        PACKET_HEAD_S head{};
        std::string bytes = TEST_ReadFile(plan_.output);
        std::memcpy(&head, bytes.data(), std::min(bytes.size(), sizeof head));
        return head;
    }

    TEST_TempDir tmp_;
    BOARD_INFO_S *board_ = nullptr;
    MKPKG_PLAN_S plan_;
};

// Checks the mapping in both directions: kind to entry and flash offset, then entry and name back
// to the kind. The entries have gaps, so a kind's position in this table is not its index.
TEST_F(MkpkgTest, KindsSitAtTheBoardProfileIndices) {
    struct Case {
        MKPKG_KIND_E kind;
        uint32_t index;
        uint32_t flash;
    } cases[] = {
        {MKPKG_KIND_UBOOT, 0, 0x0},         {MKPKG_KIND_CONFIG, 2, 0x340000},   {MKPKG_KIND_KERNEL, 3, 0xd40000},
        {MKPKG_KIND_PROGRAM, 4, 0x1ec0000}, {MKPKG_KIND_ACTIVEX, 5, 0x1540000}, {MKPKG_KIND_TOOL, 8, 0},
        {MKPKG_KIND_CUSTOM, 10, 0x1dc0000},
    };
    for (const Case &c : cases) {
        // 99 is no expected value in the table. A call that left its outputs untouched would
        // otherwise pass for U-Boot, where both values are 0.
        uint32_t index = 99;
        uint32_t flash = 99;
        std::string err;
        ASSERT_TRUE(MKPKG_KindTarget(board_, c.kind, &index, &flash, &err)) << MKPKG_KindName(c.kind);
        EXPECT_EQ(index, c.index) << MKPKG_KindName(c.kind);
        EXPECT_EQ(flash, c.flash) << MKPKG_KindName(c.kind);
        EXPECT_EQ(MKPKG_KindAtIndex(board_, c.index), c.kind);
        EXPECT_EQ(MKPKG_KindByName(MKPKG_KindName(c.kind)), c.kind);
    }
    // MKPKG_KIND_COUNT doubles as the "no such kind" answer, for an entry that has no kind and for
    // an unknown name.
    EXPECT_EQ(MKPKG_KindAtIndex(board_, 1), MKPKG_KIND_COUNT);
    EXPECT_EQ(MKPKG_KindByName("bootlogo"), MKPKG_KIND_COUNT);
}

// What the builder writes, the tool's readers read back unchanged.
TEST_F(MkpkgTest, PackageReadsBackWithTheToolsReaders) {
    std::string kernel = Image("uImage", 5000, 1);
    std::string program = Image("program.img", 300000, 2);
    std::string tool = Image("update", 777, 3);
    std::string custom = Image("custom.zip", 1, 4);
    Add(MKPKG_KIND_KERNEL, "uImage");
    Add(MKPKG_KIND_PROGRAM, "program.img");
    Add(MKPKG_KIND_TOOL, "update");
    Add(MKPKG_KIND_CUSTOM, "custom.zip");
    plan_.images[0].name = "Kernel image";
    plan_.images[1].flash = 0x123;
    plan_.allowForeignTool = true;  // random bytes stand in for the tool
    ASSERT_EQ(Build(), "");

    testing::internal::CaptureStdout();
    FILE_TABLE_S table = UPDATE_ReadFileStruct(plan_.output.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sub image count 11\n");
    ASSERT_TRUE(table);
    struct Want {
        const std::string *bytes;
        const char *name;
        uint32_t index;
        uint32_t flash;
    } wants[] = {
        {&kernel, "Kernel image", 3, 0xd40000},
        {&program, "program.img", 4, 0x123},
        {&tool, "update", 8, 0},
        {&custom, "custom.zip", 10, 0x1dc0000},
    };
    uint32_t expectOffset = PACKET_PAYLOAD_OFFSET;
    for (const Want &w : wants) {
        const FILE_STRUCT_S *e = UPDATE_GetFileEntry(&table, w.index);
        EXPECT_STREQ(e->FileName, w.name);
        EXPECT_EQ(e->FileLength, w.bytes->size());
        EXPECT_EQ(e->FileOffset, expectOffset);
        EXPECT_EQ(e->FlashOffset, w.flash);
        expectOffset += e->FileLength;
        std::string out = tmp_.File("out");
        ASSERT_TRUE(UPDATE_UnpackFile(plan_.output.c_str(), e->FileOffset, e->FileLength, out.c_str()));
        EXPECT_EQ(TEST_ReadFile(out), *w.bytes);
    }
    for (uint32_t absent : {0u, 1u, 2u, 5u, 6u, 7u, 9u}) {
        EXPECT_EQ(UPDATE_GetFileEntry(&table, absent)->FileLength, 0u);
    }

    // The version check reads the tokens and the CRC; the CRC matches the payload.
    PACKET_HEAD_S head = ReadHead();
    UPDATE_DEVICE_VERSION_S device{};
    UPDATE_CopyText(device.szPub, "A1001P01");
    UPDATE_CopyText(device.szBoardType, "NVR9");
    uint32_t crc = 0;
    testing::internal::CaptureStdout();
    UPDATE_VERSIONS_S versions{};
    EXPECT_EQ(UPDATE_CheckVersionOf(&device, 0, head.Head, head.CompatList, &crc, &versions), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(versions.szImagePubVersion, "A1001P02");
    EXPECT_TRUE(UPDATE_CheckCrc(crc, plan_.output.c_str()));
    std::string payload = kernel + program + tool + custom;
    EXPECT_EQ(crc, UPDATE_CrcUpdatePath(CRC_PATH_TABLE, payload.data(), payload.size(), 0xFFFFFFFFu));
}

// The CRC token is the signed decimal of the CRC: one with the top bit set is
// negative, the empty payload's 0xFFFFFFFF is -1.
TEST_F(MkpkgTest, CrcTokenIsSignedDecimal) {
    plan_.count = 1;
    ASSERT_EQ(Build(), "");
    EXPECT_STREQ(ReadHead().Head, "INNER1$x$A1001P02$-1");
    EXPECT_TRUE(UPDATE_CheckCrc(0xFFFFFFFFu, plan_.output.c_str()));

    plan_.count.reset();
    plan_.compat = {"NVR8"};
    plan_.omitCrc = true;
    Image("k", 10, 0);
    Add(MKPKG_KIND_KERNEL, "k");
    ASSERT_EQ(Build(), "");
    EXPECT_STREQ(ReadHead().Head, "INNER1$x$A1001P02");
    EXPECT_STREQ(ReadHead().CompatList, "NVR8");
    EXPECT_EQ(ReadHead().SubImageCount, 4u);

    plan_.omitCrc = false;
    plan_.crcText = "4294967295";
    ASSERT_EQ(Build(), "");
    EXPECT_STREQ(ReadHead().Head, "INNER1$x$A1001P02$4294967295");
}

TEST_F(MkpkgTest, RefusesWhatTheToolCannotRead) {
    Image("img", 10, 0);
    std::string names65;
    struct Case {
        const char *what;
        void (*change)(MKPKG_PLAN_S &, const std::string &dir);
        const char *message;
    } cases[] = {
        {"entry beyond the head",
         [](MKPKG_PLAN_S &s, const std::string &dir) {
             s.images.push_back({14, dir + "/img", "", {}, 0});
         },
         "entry 14 does not fit the head: it holds entries 0 to 13"},
        {"two images at one index",
         [](MKPKG_PLAN_S &s, const std::string &dir) {
             s.images.push_back({3, dir + "/img", "", {}, 0});
             s.images.push_back({3, dir + "/img", "", {}, 0});
         },
         "two sub-images at entry 3"},
        {"long public version", [](MKPKG_PLAN_S &s, const std::string &) { s.pub = std::string(129, 'P'); },
         "public version is 129 characters; the tool keeps at most 128"},
        {"long second token", [](MKPKG_PLAN_S &s, const std::string &) { s.second = std::string(33, 'x'); },
         "second token is 33 characters; the tool keeps at most 32"},
        {"record beyond 255",
         [](MKPKG_PLAN_S &s, const std::string &) {
             s.inner = std::string(125, 'I');
             s.pub = std::string(125, 'P');
         },
         "characters; the head holds at most 255"},
        {"dollar in a token", [](MKPKG_PLAN_S &s, const std::string &) { s.inner = "a$b"; },
         "inner version \"a$b\" contains '$'"},
        {"65 board names",
         [](MKPKG_PLAN_S &s, const std::string &) {
             s.compat.clear();
             for (int i = 0; i < 65; ++i) {
                 // Not "B" + std::to_string(i): g++ 12 at -O3 reports a false overlap (-Wrestrict).
                 s.compat.push_back(std::string("B").append(std::to_string(i)));
             }
         },
         "compatibility list has 65 names; the tool examines only 64"},
        {"20-character board name", [](MKPKG_PLAN_S &s, const std::string &) { s.compat = {"ABCDEFGHIJKLMNOPQRST"}; },
         "board type \"ABCDEFGHIJKLMNOPQRST\" is longer than the 19 characters the tool compares"},
        {"no board", [](MKPKG_PLAN_S &s, const std::string &) { s.compat.clear(); }, "no compatible board type given"},
        {"long entry name",
         [](MKPKG_PLAN_S &s, const std::string &dir) {
             s.images.push_back({3, dir + "/img", std::string(128, 'n'), {}, 0});
         },
         "name of entry 3 is longer than 127 characters"},
        {"count leaves out an entry",
         [](MKPKG_PLAN_S &s, const std::string &dir) {
             s.images.push_back({5, dir + "/img", "", {}, 0});
             s.count = 5;
         },
         "sub-image count 5 leaves out entry 5"},
        {"count beyond the head", [](MKPKG_PLAN_S &s, const std::string &) { s.count = 15; },
         "sub-image count 15 is not one the head can hold"},
        {"missing file",
         [](MKPKG_PLAN_S &s, const std::string &dir) {
             s.images.push_back({3, dir + "/none", "", {}, 0});
         },
         "cannot read"},
        {"nothing to carry", [](MKPKG_PLAN_S &, const std::string &) {}, "no sub-image given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MKPKG_PLAN_S plan = plan_;
        c.change(plan, tmp_.Path());
        std::string err;
        EXPECT_EQ(MKPKG_Create(plan, &err), -1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(TEST_ReadFile(plan.output), "");  // nothing written
    }
    BOARD_INFO_S *noWeb = nullptr;
    ASSERT_TRUE(UPDATE_SelectBoardById(9, &noWeb));
    uint32_t index = 0;
    uint32_t flash = 0;
    std::string err;
    EXPECT_FALSE(MKPKG_KindTarget(noWeb, MKPKG_KIND_ACTIVEX, &index, &flash, &err));
    EXPECT_EQ(err, "the board has no activex partition");
    ASSERT_TRUE(UPDATE_SelectBoard(&board_));
}

TEST_F(MkpkgTest, ShowReportsTheCrcCheck) {
    Image("uImage", 4000, 9);
    Add(MKPKG_KIND_KERNEL, "uImage");
    ASSERT_EQ(Build(), "");
    std::string shown = tmp_.File("show.txt");
    // Joins what goes to standard output with what goes to the given stream, so the checks need
    // not know which part is printed where. The stream is closed before the file is read, which
    // flushes it.
    auto show = [&] {
        FILE *out = std::fopen(shown.c_str(), "w");
        testing::internal::CaptureStdout();
        int rc = MKPKG_Show(plan_.output.c_str(), board_, out);
        (void)std::fclose(out);
        return std::make_pair(rc, testing::internal::GetCapturedStdout() + TEST_ReadFile(shown));
    };
    auto [rc, text] = show();
    EXPECT_EQ(rc, 0);
    EXPECT_NE(text.find("  inner version:  INNER1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  public version: A1001P02\n"), std::string::npos);
    EXPECT_NE(text.find("Compatibility list (2 names): NVR8$NVR9\n"), std::string::npos);
    // The first image starts right at the payload, at 0x1000, and has the kernel's default flash
    // offset from the board profile.
    EXPECT_NE(text.find("      3 kernel         4000  0x00001000   0x00D40000  uImage\n"), std::string::npos) << text;
    EXPECT_NE(text.find("matches the record"), std::string::npos);

    std::string bytes = TEST_ReadFile(plan_.output);
    // Flips one bit in the last of the 4000 payload bytes and leaves the head alone, so a check
    // that stopped short of the end would miss it.
    bytes[PACKET_PAYLOAD_OFFSET + 3999] ^= 0x40;
    TEST_WriteFile(plan_.output, bytes);
    std::tie(rc, text) = show();
    // A CRC mismatch has its own status, yet the listing is still produced and states the result.
    EXPECT_EQ(rc, 2);
    EXPECT_NE(text.find("does NOT match the record"), std::string::npos);
}

}  // namespace
