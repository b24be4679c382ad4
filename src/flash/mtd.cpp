#include "flash/mtd.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <vector>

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
    // MEMREAD takes the placement the writer used; a kernel before 6.0
    // does not know it (mtdchar answers ENOTTY to a request it does not
    // know) and the free regions are gathered from the spare areas instead.
    long ReadOob(int fd, uint64_t offset, unsigned char *pucBuf, uint32_t length) override {
        mtd_read_req request{};
        request.start = offset;
        request.ooblen = length;
        request.usr_oob = reinterpret_cast<uintptr_t>(pucBuf);
        request.mode = MTD_OPS_AUTO_OOB;
        // EUCLEAN: bit flips the ECC corrected; the bytes are good. The
        // kernel refuses a request past the device's end and otherwise reads
        // it whole (the lengths it hands back are not what it read).
        if (ioctl(fd, MEMREAD, &request) == 0 || errno == EUCLEAN) {
            return static_cast<long>(length);
        }
        // Asked again on every call: one refused request a block is cheap
        // beside its pages' reads.
        return errno == ENOTTY ? MTD_ReadOobPlaced(fd, offset, pucBuf, length) : -1;
    }
    // The pages and their spare bytes in one request: each page is read
    // from the chip once.
    long ReadPages(int fd, uint64_t offset, unsigned char *pucData, uint32_t dataLen, unsigned char *pucOob,
                   uint32_t oobLen) override {
        mtd_read_req request{};
        request.start = offset;
        request.len = dataLen;
        request.ooblen = oobLen;
        request.usr_data = reinterpret_cast<uintptr_t>(pucData);
        request.usr_oob = reinterpret_cast<uintptr_t>(pucOob);
        request.mode = MTD_OPS_AUTO_OOB;
        if (ioctl(fd, MEMREAD, &request) == 0 || errno == EUCLEAN) {
            return static_cast<long>(dataLen);
        }
        return errno == ENOTTY ? MTD_DEVICE_OPS::ReadPages(fd, offset, pucData, dataLen, pucOob, oobLen) : -1;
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

// Takes no ownership, so the object must outlive its use; passing the returned pointer back, even
// null, restores the former state.
MTD_DEVICE_OPS *MTD_SetOps(MTD_DEVICE_OPS *pstOps) {
    MTD_DEVICE_OPS *previous = g_pstMtdOps;
    g_pstMtdOps = pstOps;
    return previous;
}

long MTD_DEVICE_OPS::ReadPages(int fd, uint64_t offset, unsigned char *pucData, uint32_t dataLen, unsigned char *pucOob,
                               uint32_t oobLen) {
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return -1;
    }
    long got = MTD_ReadFull(fd, pucData, dataLen);
    if (got < static_cast<long>(dataLen)) {
        return got;
    }
    long oob = ReadOob(fd, offset, pucOob, oobLen);
    if (oob >= 0 && static_cast<uint64_t>(oob) < oobLen) {
        errno = EIO;
        return -1;
    }
    return oob < 0 ? -1 : got;
}

long MTD_ReadOobPlaced(int fd, uint64_t offset, unsigned char *pucBuf, uint32_t length) {
    mtd_info_user info{};
    nand_ecclayout_user layout{};
    if (ioctl(fd, MEMGETINFO, &info) != 0 || ioctl(fd, ECCGETLAYOUT, &layout) != 0) {
        return -1;
    }
    // The table holds the first regions only; a layout with more free bytes
    // than it shows cannot be gathered from it.
    uint32_t listed = 0;
    for (const nand_oobfree &region : layout.oobfree) {
        if (region.offset + region.length > info.oobsize) {
            errno = EINVAL;
            return -1;
        }
        listed += region.length;
    }
    if (info.writesize == 0 || info.oobsize == 0 || listed != layout.oobavail || layout.oobavail == 0 ||
        offset % info.writesize != 0) {
        errno = EINVAL;
        return -1;
    }
    std::vector<unsigned char> spare(info.oobsize);
    uint32_t done = 0;
    for (uint64_t page = offset; done < length && page < info.size; page += info.writesize) {
        // In place mode the kernel reads the spare area alone, without the
        // page's ECC: a bit flip or an ECC failure never shows here.
        mtd_oob_buf64 request{};
        request.start = page;
        request.length = info.oobsize;
        request.usr_ptr = reinterpret_cast<uintptr_t>(spare.data());
        if (ioctl(fd, MEMREADOOB64, &request) != 0) {
            return -1;
        }
        if (request.length != info.oobsize) {
            errno = EIO;
            return -1;
        }
        for (const nand_oobfree &region : layout.oobfree) {
            uint32_t n = std::min(region.length, length - done);
            std::copy_n(spare.begin() + region.offset, n, pucBuf + done);
            done += n;
        }
    }
    return static_cast<long>(done);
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
    // The counter covers the whole device: a rise from 3 to 4 fails this read even if another
    // reader caused it.
    if (haveStats && ioctl(fd, ECCGETSTATS, &after) == 0 && after.failed != before.failed) {
        errno = EBADMSG;
        return -1;
    }
    return done;
}

long MTD_WriteFull(int fd, const void *buf, unsigned long count) {
    return UPDATE_WriteFull(fd, buf, count);
}
