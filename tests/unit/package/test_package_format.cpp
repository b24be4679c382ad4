#include "common/text.h"
#include "package/package_format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "package/crc.h"
#include "test_files.h"

namespace {

std::string HeadBytes(const PACKET_HEAD_S &head) {
    return std::string(reinterpret_cast<const char *>(&head), sizeof head);
}

FILE_STRUCT_S Entry(const char *name, uint32_t length, uint32_t offset, uint32_t flash) {
    FILE_STRUCT_S e{};
    UPDATE_CopyText(e.FileName, name);
    e.FileLength = length;
    e.FileOffset = offset;
    e.FlashOffset = flash;
    return e;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.Valid());
        ASSERT_TRUE(UPDATE_OpenLog(log_.c_str()));
    }
    void TearDown() override { UPDATE_CloseLog(); }
    std::string Log() { return TEST_ReadFile(log_); }

    TEST_TempDir tmp_;
    std::string dir_ = tmp_.Path();
    std::string pkg_ = tmp_.File("Program.bin");
    std::string log_ = tmp_.File("update.log");
};

TEST_F(PackageTest, ReaderRejectsEmptyCountsAndShortFiles) {
    PACKET_HEAD_S zero{};
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"count 0", HeadBytes(zero)},
        {"exactly 2048 bytes", std::string(2048, 'x')},
        {"fewer than 2048 bytes", std::string(100, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TEST_WriteFile(pkg_, c.bytes);
        testing::internal::CaptureStdout();
        FILE_TABLE_S table = UPDATE_ReadFileStruct(pkg_.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read image file failed. BinFile:" + pkg_ + "\n");
        EXPECT_FALSE(table);
        EXPECT_EQ(table.SubImageCount, 0u);
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_ReadFileStruct((dir_ + "/none/Program.bin").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Get patifition failed. BinFile:" + dir_ + "/none/Program.bin\n");
}

TEST_F(PackageTest, ReaderReturnsTableWithItsCount) {
    PACKET_HEAD_S head{};
    head.SubImageCount = 3;
    head.astFileStruct[0] = Entry("Uboot.bin", 10, 4096, 0);
    head.astFileStruct[2] = Entry("Config.bin", 20, 4106, 0x340000);
    TEST_WriteFile(pkg_, HeadBytes(head) + std::string(30, 'p'));
    testing::internal::CaptureStdout();
    FILE_TABLE_S table = UPDATE_ReadFileStruct(pkg_.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sub image count 3\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table.SubImageCount, 3u);
    EXPECT_STREQ(UPDATE_GetFileEntry(&table, 0)->FileName, "Uboot.bin");
    EXPECT_EQ(UPDATE_GetFileEntry(&table, 2)->FileOffset, 4106u);
    EXPECT_EQ(UPDATE_GetFileEntry(&table, 2)->FlashOffset, 0x340000u);
    EXPECT_EQ(UPDATE_GetFileEntry(&table, 1)->FileLength, 0u);
    EXPECT_NE(Log().find("sub image count 3\n"), std::string::npos);
}

// Entries past the count (the installation reads up to entry 10) are absent:
// an all-zero entry from outside the table, never bytes behind the block.
TEST_F(PackageTest, IndexBeyondCountGivesAbsentEntry) {
    PACKET_HEAD_S head{};
    head.SubImageCount = 2;
    for (auto &e : head.astFileStruct) {
        e = Entry("filler", 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC);
    }
    TEST_WriteFile(pkg_, HeadBytes(head));
    testing::internal::CaptureStdout();
    FILE_TABLE_S table = UPDATE_ReadFileStruct(pkg_.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(table);
    const FILE_STRUCT_S *first = UPDATE_GetFileEntry(&table, 0);
    const FILE_STRUCT_S *last = UPDATE_GetFileEntry(&table, 1);
    EXPECT_EQ(last, first + 1);
    const FILE_STRUCT_S zero{};
    for (uint32_t index : {2u, 4u, 10u, 13u, 0xFFFFFFFFu}) {
        const FILE_STRUCT_S *e = UPDATE_GetFileEntry(&table, index);
        EXPECT_TRUE(e < first || e > last) << index;
        EXPECT_EQ(std::memcmp(e, &zero, sizeof zero), 0) << index;
    }
    EXPECT_EQ(UPDATE_GetFileEntry(nullptr, 0)->FileLength, 0u);
    FILE_TABLE_S empty;
    EXPECT_EQ(UPDATE_GetFileEntry(&empty, 0)->FileLength, 0u);
}

TEST_F(PackageTest, ShortTableIsAcceptedWithZeroEntries) {
    PACKET_HEAD_S head{};
    head.SubImageCount = 6;
    head.astFileStruct[0] = Entry("uImage", 1, 2, 3);
    head.astFileStruct[1] = Entry("program", 4, 5, 6);
    // The file ends inside entry 1's name: entries 2..5 are all zero.
    std::string bytes = HeadBytes(head).substr(0, PACKET_TABLE_OFFSET + 144 + 50);
    TEST_WriteFile(pkg_, bytes);
    testing::internal::CaptureStdout();
    FILE_TABLE_S table = UPDATE_ReadFileStruct(pkg_.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sub image count 6\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table.SubImageCount, 6u);
    EXPECT_EQ(UPDATE_GetFileEntry(&table, 0)->FileOffset, 2u);
    EXPECT_STREQ(UPDATE_GetFileEntry(&table, 1)->FileName, "program");
    EXPECT_EQ(UPDATE_GetFileEntry(&table, 1)->FileLength, 0u);
    for (uint32_t i = 2; i < 6; ++i) {
        EXPECT_EQ(UPDATE_GetFileEntry(&table, i)->FileLength, 0u);
        EXPECT_EQ(UPDATE_GetFileEntry(&table, i)->FileName[0], '\0');
    }
}

TEST(PackageTableSize, ComputedWithoutWrapAround) {
    size_t bytes = 0;
    // 144 x 0x1C71C72 is just above 4 GiB: on a 32-bit size it would wrap to 16.
    EXPECT_FALSE(UPDATE_TableBytes(0x1C71C72u, 0xFFFFFFFFu, &bytes));
    EXPECT_TRUE(UPDATE_TableBytes(0x1C71C71u, 0xFFFFFFFFu, &bytes));
    EXPECT_EQ(bytes, 0x1C71C71ull * 144);
    EXPECT_FALSE(UPDATE_TableBytes(0xFFFFFFFFu, 0x7FFFFFFFu, &bytes));
    EXPECT_TRUE(UPDATE_TableBytes(14, 0x7FFFFFFFu, &bytes));
    EXPECT_EQ(bytes, 2016u);
}

// A count whose table cannot be held fails cleanly. Run in a child with a
// small address space so the allocation fails the same on every machine.
TEST_F(PackageTest, HugeCountFailsAllocation) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer allocators abort on oversized requests";
#endif
    PACKET_HEAD_S head{};
    head.SubImageCount = 0xFFFFFFFFu;
    TEST_WriteFile(pkg_, HeadBytes(head));
    std::string out = dir_ + "/child.out";
    (void)fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        rlimit limit{1u << 30, 1u << 30};
        setrlimit(RLIMIT_AS, &limit);
        FILE_TABLE_S table = UPDATE_ReadFileStruct(pkg_.c_str());
        (void)fflush(stdout);
        _exit(table ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TEST_ReadFile(out), "sub image count 4294967295\nmalloc pstFileStruct failed.\n");
}

TEST_F(PackageTest, UnpackCopiesRangesAndStopsAtEndOfPackage) {
    std::string payload;
    for (int i = 0; i < 300000; ++i) {
        payload.push_back(static_cast<char>('a' + i % 26));
    }
    TEST_WriteFile(pkg_, payload);
    std::string dst = dir_ + "/part";
    struct Case {
        uint32_t offset;
        uint32_t length;
        std::string expect;
    } cases[] = {
        {10, 5, payload.substr(10, 5)},
        {1000, 280000, payload.substr(1000, 280000)},  // more than one buffer
        {299990, 100, payload.substr(299990)},         // runs past the end
        {5, 0, ""},
        {400000, 10, ""},  // starts past the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        TEST_WriteFile(dst, "old contents that must go");
        ASSERT_TRUE(UPDATE_UnpackFile(pkg_.c_str(), c.offset, c.length, dst.c_str()));
        EXPECT_EQ(TEST_ReadFile(dst), c.expect);
    }
    std::string fresh = dir_ + "/fresh";
    mode_t mask = umask(022);
    ASSERT_TRUE(UPDATE_UnpackFile(pkg_.c_str(), 0, 3, fresh.c_str()));
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(PackageTest, UnpackFailuresReportAndReturnMinusOne) {
    TEST_WriteFile(pkg_, "abc");
    std::string missing = dir_ + "/no/Program.bin";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_UnpackFile(missing.c_str(), 0, 1, (dir_ + "/x").c_str()));
    EXPECT_FALSE(UPDATE_UnpackFile(pkg_.c_str(), 0, 1, (dir_ + "/no/x").c_str()));
    // A directory opens but cannot be read.
    EXPECT_FALSE(UPDATE_UnpackFile(dir_.c_str(), 0, 1, (dir_ + "/y").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Get Binfile: " + missing +
                                                          " failed\n"
                                                          "open pszUnpackFileName file:" +
                                                          dir_ + "/no/x. fail\nread bin file fail\n");
    EXPECT_NE(Log().find("read bin file fail"), std::string::npos);

    FILE_STRUCT_S tool = Entry("Update.bin", 3, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_UnpackUpdate(&tool, missing.c_str()));
    testing::internal::GetCapturedStdout();
    std::string log = Log();
    EXPECT_NE(log.find("replace update ......\n"), std::string::npos);
    EXPECT_NE(log.find("read FileName:Update.bin, FileLength:3, FileOffset: 0, pszBinFile: " + missing + "\n"),
              std::string::npos);
    EXPECT_NE(log.find("unpack update to /tmp/busybox failed.\n"), std::string::npos);
}

TEST_F(PackageTest, PayloadCrcCoversEverythingAfterTheHead) {
    PACKET_HEAD_S head{};
    head.SubImageCount = 1;
    UPDATE_CopyText(head.Head, "inner$$pub$-1");
    // An empty payload has the CRC 0xFFFFFFFF.
    TEST_WriteFile(pkg_, HeadBytes(head));
    EXPECT_TRUE(UPDATE_CheckCrc(0xFFFFFFFFu, pkg_.c_str()));
    EXPECT_NE(Log().find("Read head crc: 4294967295, count file crc: 4294967295.\n"), std::string::npos);

    // More than one streaming buffer of payload, only part of it in an entry.
    std::string payload(600000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 7 + i / 255);
    }
    head.astFileStruct[0] = Entry("uImage", 1000, 4096, 0);
    TEST_WriteFile(pkg_, HeadBytes(head) + payload);
    uint32_t want = UPDATE_CrcUpdatePath(CRC_PATH_TABLE, payload.data(), payload.size(), 0xFFFFFFFFu);
    EXPECT_TRUE(UPDATE_CheckCrc(want, pkg_.c_str()));
    EXPECT_FALSE(UPDATE_CheckCrc(want ^ 1u, pkg_.c_str()));

    // Head bytes do not count; any payload byte does, covered or not.
    UPDATE_CopyText(head.Head, "other$x$head$12");
    head.CompatList[0] = 'Z';
    TEST_WriteFile(pkg_, HeadBytes(head) + payload);
    EXPECT_TRUE(UPDATE_CheckCrc(want, pkg_.c_str()));
    payload[590000] ^= 0x01;
    TEST_WriteFile(pkg_, HeadBytes(head) + payload);
    EXPECT_FALSE(UPDATE_CheckCrc(want, pkg_.c_str()));
}

TEST_F(PackageTest, CrcFailuresAreReported) {
    std::string missing = dir_ + "/Program.bin.none";
    EXPECT_FALSE(UPDATE_CheckCrc(0, missing.c_str()));
    EXPECT_NE(Log().find("open file " + missing + " failed!\n"), std::string::npos);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_CheckCrc(0, dir_.c_str()));  // a directory cannot be read
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    uint32_t crc = 0;
    EXPECT_FALSE(UPDATE_CountCrc(fds[0], &crc));  // a pipe cannot seek
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read head file failed!\nlseek packet file failed!\n");
    EXPECT_NE(Log().find("Count crc failed!\n"), std::string::npos);
}

TEST_F(PackageTest, BinDirCases) {
    struct Case {
        const char *path;
        size_t size;
        int result;
        const char *dir;
        const char *console;
    } cases[] = {
        {"/tmp/Program.bin", 512, 0, "/tmp/", ""},
        {"/mnt/usb/Program.bin", 512, 0, "/mnt/usb/", ""},
        {"Program.bin", 512, 0, ".", ""},
        {"/abcde/Program.bin", 8, 0, "/abcde/", ""},
        {"/abcdef/Program.bin", 8, -1, nullptr,
         "update invalid bin file /abcdef/Program.bin (unexpected size 8, max 7).\n"},
        {"/tmp/lnAll.bin", 512, -1, nullptr, "update invalid bin file /tmp/lnAll.bin (no Program.bin).\n"},
        {"/tmp/Program.bin", 1, -1, nullptr, ""},
        {"/tmp/Program.bin", 0, -1, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char out[512] = "untouched";
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_GetBinDir(c.path, out, c.size), c.result == 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_STREQ(out, c.dir ? c.dir : "untouched");
    }
}

TEST(SubImageNames, OneNamePerKindBit) {
    EXPECT_STREQ(UPDATE_SubImageName(0x001), "uImage.bin");
    EXPECT_STREQ(UPDATE_SubImageName(0x040), "Update.bin");
    EXPECT_STREQ(UPDATE_SubImageName(0x080), "Oem.bin");
    EXPECT_STREQ(UPDATE_SubImageName(0x800), "TvConfig.bin");
    EXPECT_EQ(UPDATE_SubImageName(0x003), nullptr);
    EXPECT_EQ(UPDATE_SubImageName(0x1000), nullptr);
    EXPECT_EQ(UPDATE_SubImageName(0), nullptr);
}

}  // namespace

namespace {

// A FileName that fills its 128 bytes without a NUL is cut at the field.
TEST(EntryName, UnterminatedNameStaysInsideItsField) {
    FILE_STRUCT_S e{};
    std::memset(e.FileName, 'N', sizeof e.FileName);
    e.FileLength = 0x41414141;  // "AAAA" right behind the name
    char name[FILE_NAME_TEXT_SIZE];
    UPDATE_GetEntryName(&e, name);
    EXPECT_EQ(std::string(name), std::string(128, 'N'));
    UPDATE_GetEntryName(nullptr, name);
    EXPECT_STREQ(name, "");
    UPDATE_CopyText(e.FileName, "uImage");
    UPDATE_GetEntryName(&e, name);
    EXPECT_STREQ(name, "uImage");
}

}  // namespace
