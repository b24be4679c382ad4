// Thin layer over the Linux MTD character-device requests and the nvram
// driver's set-variable request. Every caller in this subsystem goes through
// it, so tests can put a simulated device behind it and give the answers that
// real drivers rarely give (no bad-block support, failing erases).
#pragma once

#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <cstdint>

#include "common/handles.h"

// Record of the nvram driver's set-variable request.
struct NVRAM_ITEM_S {
    char szEnvName[64];
    char szEnvValue[5120];
};
static_assert(sizeof(NVRAM_ITEM_S) == 5184, "nvram record is 5184 bytes");

// Request numbers as the messages print them.
inline constexpr unsigned int MTD_REQ_GETINFO = MEMGETINFO;
inline constexpr unsigned int MTD_REQ_ERASE = MEMERASE;
inline constexpr unsigned int MTD_REQ_GETBADBLOCK = MEMGETBADBLOCK;
inline constexpr unsigned int MTD_REQ_UNLOCK = MEMUNLOCK;
static_assert(MTD_REQ_GETINFO == 0x80204D01 && MTD_REQ_ERASE == 0x40084D02 && MTD_REQ_GETBADBLOCK == 0x40084D0B &&
                  MTD_REQ_UNLOCK == 0x40084D06,
              "MTD request numbers");

// Each operation answers like the ioctl it stands for: a negative value with
// errno set on failure.
class MTD_DEVICE_OPS {
public:
    virtual ~MTD_DEVICE_OPS() = default;
    virtual int GetInfo(int fd, mtd_info_user *pstInfo) = 0;
    virtual int Erase(int fd, uint32_t start, uint32_t length) = 0;
    // 1 for a bad block, 0 for a good one.
    virtual int GetBadBlock(int fd, int64_t offset) = 0;
    virtual int Unlock(int fd, uint32_t start, uint32_t length) = 0;
    virtual int SetNvram(int fd, const NVRAM_ITEM_S *pstItem) = 0;
    // Bytes of each page's spare area that a write with OOB in automatic
    // placement fills (the rest hold the ECC and the bad-block marker).
    virtual int GetOobFree(int fd, uint32_t *pulFree) = 0;
    // Reads the free spare bytes of the pages from offset on, in automatic
    // placement (each page's free bytes after the previous page's): length
    // bytes, or fewer at the device's end. The count, or -1.
    virtual long ReadOob(int fd, uint64_t offset, unsigned char *pucBuf, uint32_t length) = 0;
    // Reads dataLen bytes of whole pages from offset and oobLen free spare
    // bytes of the same pages (as ReadOob), in one pass where the kernel
    // can. The count of data bytes (fewer at the device's end), or -1 (an
    // ECC failure: EBADMSG; spare bytes short: EIO). By default the pages
    // are read and then their spare areas.
    virtual long ReadPages(int fd, uint64_t offset, unsigned char *pucData, uint32_t dataLen, unsigned char *pucOob,
                           uint32_t oobLen);
};

// The kernel's own answers.
[[nodiscard]] MTD_DEVICE_OPS &MTD_KernelOps();

// ReadOob's answer for a kernel older than MEMREAD (6.0): each page's whole
// spare area read in place mode (MEMREADOOB64) and its free regions
// (ECCGETLAYOUT's table) gathered in order, where automatic placement puts a
// writer's bytes. The offset is a page's; the count, or -1.
[[nodiscard]] long MTD_ReadOobPlaced(int fd, uint64_t offset, unsigned char *pucBuf, uint32_t length);

// The operations in use; the kernel's unless a test installed others.
[[nodiscard]] MTD_DEVICE_OPS &MTD_Ops();
// Installs other operations (null restores the kernel's). Returns the previous ones.
MTD_DEVICE_OPS *MTD_SetOps(MTD_DEVICE_OPS *pstOps);

[[nodiscard]] inline int MTD_GetInfo(int fd, mtd_info_user *pstInfo) {
    return MTD_Ops().GetInfo(fd, pstInfo);
}
[[nodiscard]] inline int MTD_Erase(int fd, uint32_t start, uint32_t length) {
    return MTD_Ops().Erase(fd, start, length);
}
[[nodiscard]] inline int MTD_GetBadBlock(int fd, int64_t offset) {
    return MTD_Ops().GetBadBlock(fd, offset);
}
[[nodiscard]] inline int MTD_Unlock(int fd, uint32_t start, uint32_t length) {
    return MTD_Ops().Unlock(fd, start, length);
}
[[nodiscard]] inline int MTD_SetNvram(int fd, const NVRAM_ITEM_S *pstItem) {
    return MTD_Ops().SetNvram(fd, pstItem);
}
inline int MTD_GetOobFree(int fd, uint32_t *pulFree) {
    return MTD_Ops().GetOobFree(fd, pulFree);
}
inline long MTD_ReadOob(int fd, uint64_t offset, unsigned char *pucBuf, uint32_t length) {
    return MTD_Ops().ReadOob(fd, offset, pucBuf, length);
}
inline long MTD_ReadPages(int fd, uint64_t offset, unsigned char *pucData, uint32_t dataLen, unsigned char *pucOob,
                          uint32_t oobLen) {
    return MTD_Ops().ReadPages(fd, offset, pucData, dataLen, pucOob, oobLen);
}

// Reads until count bytes arrived or the input ended, retrying interrupted
// reads. Returns the byte count, or -1 on an error. The MTD character device
// hands out data that its ECC could not correct as a successful read; on an
// MTD device such a read counts as an error too (its ECC failure count grew).
[[nodiscard]] long MTD_ReadFull(int fd, void *buf, unsigned long count);
// Writes until count bytes went out, retrying interrupted writes. Returns the
// byte count written before an error or a write that made no progress, or -1
// when the first write failed.
[[nodiscard]] long MTD_WriteFull(int fd, const void *buf, unsigned long count);
