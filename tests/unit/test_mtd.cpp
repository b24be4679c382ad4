/*
 * Exercises the MTD layer without flash hardware. /dev/null stands for a descriptor the kernel's
 * MTD requests must fail on, SimMtd takes the place of the kernel operations while it lives, and a
 * pipe checks that full reads and writes continue across partial transfers.
 */
#include "flash/mtd.h"
#include "common/handles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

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

TEST(Mtd, SimulatedOpsStandInAndAreRemoved) {
    UPDATE_UniqueFd fd(open("/dev/null", O_RDWR));
    {
        // The inner block ends the simulation's lifetime, so the check after it can see the kernel
        // operations back in place.
        SimMtd sim;
        sim.Geometry(MTD_NORFLASH, 0x100000, 0x10000);
        mtd_info_user info{};
        EXPECT_EQ(MTD_GetInfo(fd.Get(), &info), 0);
        EXPECT_EQ(info.erasesize, 0x10000u);
        EXPECT_EQ(&MTD_Ops(), &sim);
    }
    EXPECT_EQ(&MTD_Ops(), &MTD_KernelOps());
}

TEST(Mtd, RequestNumbersAreTheKernelsOwn) {
    EXPECT_EQ(MTD_REQ_GETINFO, 0x80204D01u);
    EXPECT_EQ(MTD_REQ_ERASE, 0x40084D02u);
    EXPECT_EQ(MTD_REQ_GETBADBLOCK, 0x40084D0Bu);
    EXPECT_EQ(MTD_REQ_UNLOCK, 0x40084D06u);
}

TEST(Mtd, FullReadsAndWritesGoOnUntilDoneOrEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UPDATE_UniqueFd reader(fds[0]);
    UPDATE_UniqueFd writer(fds[1]);
    std::vector<unsigned char> data = PatternBytes(100000, 5);  // more than a pipe holds at once
    // The writer needs its own thread: it blocks once the pipe is full and can go on only while
    // this thread reads.
    std::thread feed([&] {
        EXPECT_EQ(MTD_WriteFull(writer.Get(), data.data(), data.size()), static_cast<long>(data.size()));
        close(fds[1]);
    });
    // Ten bytes more than are sent, so the read can return 100000 only by meeting the end of the
    // stream, not by filling its buffer.
    std::vector<unsigned char> got(data.size() + 10);
    EXPECT_EQ(MTD_ReadFull(reader.Get(), got.data(), got.size()), static_cast<long>(data.size()));
    feed.join();
    got.resize(data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(MTD_ReadFull(-1, got.data(), 1), -1);
    EXPECT_EQ(MTD_WriteFull(-1, got.data(), 1), -1);
}

}  // namespace
