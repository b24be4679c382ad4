#include "common/handles.h"
#include "flash/mtd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "flash_sim.h"

namespace {

TEST(Mtd, KernelRequestsOnANonMtdNodeFailWithErrno) {
    UPDATE_UniqueFd fd(open("/dev/null", O_RDWR));
    ASSERT_TRUE(fd.Valid());
    mtd_info_user info{};
    errno = 0;
    EXPECT_LT(MTD_GetInfo(fd.Get(), &info), 0);
    // A kernel answers ENOTTY; user-mode emulation (the device suite runs
    // under qemu-arm) answers ENOSYS for a request it does not translate.
    EXPECT_TRUE(errno == ENOTTY || errno == ENOSYS) << errno;
    EXPECT_LT(MTD_Erase(fd.Get(), 0, 0x10000), 0);
    EXPECT_LT(MTD_GetBadBlock(fd.Get(), 0), 0);
    EXPECT_LT(MTD_Unlock(fd.Get(), 0, 0x10000), 0);
}

TEST(Mtd, RequestsReachTheInstalledOpsAsGivenUntilTheyAreRemoved) {
    UPDATE_UniqueFd fd(open("/dev/null", O_RDWR));
    ASSERT_TRUE(fd.Valid());
    {
        SimMtd outer;
        outer.Geometry(MTD_NANDFLASH, 0x100000, 0x20000);
        outer.badBlocks = {0x60000};
        {
            SimMtd inner;
            inner.Geometry(MTD_NORFLASH, 0x100000, 0x10000);
            EXPECT_EQ(MTD_Erase(fd.Get(), 0x30000, 0x10000), 0);
            EXPECT_EQ(inner.erases, (std::vector<std::pair<uint32_t, uint32_t>>{{0x30000, 0x10000}}));
        }
        // Removing the inner ops brings back the outer ones, not the kernel's.
        EXPECT_EQ(&MTD_Ops(), &outer);
        EXPECT_EQ(MTD_Erase(fd.Get(), 0x40000, 0x20000), 0);
        EXPECT_EQ(outer.erases, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40000, 0x20000}}));
        EXPECT_EQ(MTD_GetBadBlock(fd.Get(), 0x60000), 1);
        EXPECT_EQ(MTD_GetBadBlock(fd.Get(), 0x40000), 0);
        NVRAM_ITEM_S item{};
        std::strcpy(item.szEnvName, "sync_mmap");
        std::strcpy(item.szEnvValue, "1");
        EXPECT_EQ(MTD_SetNvram(fd.Get(), &item), 0);
        ASSERT_EQ(outer.nvramSets.size(), 1u);
        EXPECT_STREQ(outer.nvramSets[0].szEnvName, "sync_mmap");
        EXPECT_STREQ(outer.nvramSets[0].szEnvValue, "1");
    }
    // The kernel answers again: /dev/null is no MTD device.
    mtd_info_user info{};
    EXPECT_LT(MTD_GetInfo(fd.Get(), &info), 0);
    EXPECT_LT(MTD_Erase(fd.Get(), 0, 0x10000), 0);
}

TEST(Mtd, FullWriteGivesTheBytesWrittenBeforeAWriteThatCannotProceed) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    UPDATE_UniqueFd reader(fds[0]);
    UPDATE_UniqueFd writer(fds[1]);
    const int capacity = fcntl(writer.Get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::vector<unsigned char> data = PatternBytes(static_cast<size_t>(capacity) + 1000, 9);
    // The pipe takes its capacity, then refuses (EAGAIN): the count so far, not -1.
    EXPECT_EQ(MTD_WriteFull(writer.Get(), data.data(), data.size()), capacity);
    // Nothing goes into the full pipe: the first write failed.
    EXPECT_EQ(MTD_WriteFull(writer.Get(), data.data(), 1), -1);
    std::vector<unsigned char> got(data.size());
    EXPECT_EQ(read(reader.Get(), got.data(), got.size()), capacity);
    got.resize(static_cast<size_t>(capacity));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST(Mtd, FullReadsAndWritesGoOnUntilDoneOrEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UPDATE_UniqueFd reader(fds[0]);
    UPDATE_UniqueFd writer(fds[1]);
    std::vector<unsigned char> data = PatternBytes(100000, 5);  // more than a pipe holds at once
    std::thread feed([&] {
        EXPECT_EQ(MTD_WriteFull(writer.Get(), data.data(), data.size()), static_cast<long>(data.size()));
        close(fds[1]);
    });
    std::vector<unsigned char> got(data.size() + 10);
    EXPECT_EQ(MTD_ReadFull(reader.Get(), got.data(), got.size()), static_cast<long>(data.size()));
    feed.join();
    got.resize(data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(MTD_ReadFull(-1, got.data(), 1), -1);
    EXPECT_EQ(MTD_WriteFull(-1, got.data(), 1), -1);
}

}  // namespace
