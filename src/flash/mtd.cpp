#include "flash/mtd.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include "common/handles.h"
#include "flash/flash_paths.h"

namespace {

class KernelOps final : public MTD_DEVICE_OPS {
public:
    int GetInfo(int fd, mtd_info_user *pstInfo) override { return ioctl(fd, MEMGETINFO, pstInfo); }
    int Erase(int fd, uint32_t start, uint32_t length) override {
        erase_info_user request{start, length};
        return ioctl(fd, MEMERASE, &request);
    }
    int GetBadBlock(int fd, int64_t offset) override {
        __kernel_loff_t where = offset;
        return ioctl(fd, MEMGETBADBLOCK, &where);
    }
    int Unlock(int fd, uint32_t start, uint32_t length) override {
        erase_info_user request{start, length};
        return ioctl(fd, MEMUNLOCK, &request);
    }
    int SetNvram(int fd, const NVRAM_ITEM_S *pstItem) override { return ioctl(fd, FLASH_NVRAM_SET, pstItem); }
    int GetOobFree(int fd, uint32_t *pulFree) override {
        nand_ecclayout_user layout{};
        if (ioctl(fd, ECCGETLAYOUT, &layout) != 0) {
            return -1;
        }
        *pulFree = layout.oobavail;
        return 0;
    }
    // MEMREADOOB reads in place mode only (the ECC's bytes among the
    // writer's); MEMREAD takes the placement the writer used.
    long ReadOob(int fd, uint64_t offset, unsigned char *pucBuf, uint32_t length) override {
        mtd_read_req request{};
        request.start = offset;
        request.ooblen = length;
        request.usr_oob = reinterpret_cast<uintptr_t>(pucBuf);
        request.mode = MTD_OPS_AUTO_OOB;
        // EUCLEAN: bit flips the ECC corrected; the bytes are good. The
        // kernel refuses a request past the device's end and otherwise reads
        // it whole (the lengths it hands back are not what it read).
        if (ioctl(fd, MEMREAD, &request) != 0 && errno != EUCLEAN) {
            return -1;
        }
        return static_cast<long>(length);
    }
};

MTD_DEVICE_OPS *g_pstMtdOps = nullptr;

}  // namespace

MTD_DEVICE_OPS &MTD_KernelOps() {
    static KernelOps ops;
    return ops;
}

MTD_DEVICE_OPS &MTD_Ops() {
    return g_pstMtdOps != nullptr ? *g_pstMtdOps : MTD_KernelOps();
}

MTD_DEVICE_OPS *MTD_SetOps(MTD_DEVICE_OPS *pstOps) {
    MTD_DEVICE_OPS *previous = g_pstMtdOps;
    g_pstMtdOps = pstOps;
    return previous;
}

long MTD_ReadFull(int fd, void *buf, unsigned long count) {
    // Files and other devices have no ECC statistics: their reads are taken as they come.
    mtd_ecc_stats before{};
    const bool haveStats = ioctl(fd, ECCGETSTATS, &before) == 0;
    long done = UPDATE_ReadFull(fd, buf, count);
    if (done < 0) {
        return -1;
    }
    mtd_ecc_stats after{};
    if (haveStats && ioctl(fd, ECCGETSTATS, &after) == 0 && after.failed != before.failed) {
        errno = EBADMSG;
        return -1;
    }
    return done;
}

long MTD_WriteFull(int fd, const void *buf, unsigned long count) {
    return UPDATE_WriteFull(fd, buf, count);
}
