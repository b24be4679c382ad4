#include "flash/flash_readback.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/handles.h"
#include "common/log.h"
#include "flash/mtd.h"

namespace {

std::atomic<uint64_t> g_ulTotalBytes{0};
std::atomic<uint64_t> g_ulTotalNanos{0};

uint64_t NowNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The image's bytes in order, read from the file the write was given.
class ImageSource {
public:
    ImageSource(int fd, uint64_t offset, uint64_t length) : fd_(fd), next_(offset), left_(length) {}

    uint64_t Left() const { return left_; }

    // Up to n bytes into dst; the count, or -1 when the file cannot be read.
    long Next(unsigned char *dst, uint64_t n) {
        uint64_t done = 0;
        while (done < n && left_ > 0) {
            ssize_t got = pread(fd_, dst + done, std::min(n - done, left_), static_cast<off_t>(next_));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                if (got == 0) {
                    errno = ENODATA;  // the file ends before the image does
                }
                return -1;
            }
            next_ += static_cast<uint64_t>(got);
            left_ -= static_cast<uint64_t>(got);
            done += static_cast<uint64_t>(got);
        }
        return static_cast<long>(done);
    }

private:
    int fd_;
    uint64_t next_;
    uint64_t left_;
};

class Comparer {
public:
    Comparer(const FLASH_READBACK_S &rb, FLASH_COMPARE_S &result) : rb_(rb), r_(result) {}

    // Reads n bytes of the device at offset and compares them with what is
    // meant to be there: image data first, then (with the rest erased) 0xFF.
    // False once nothing is left to compare or on a read error.
    bool Piece(int dev, uint64_t offset, uint64_t n, ImageSource &image) {
        long meant = image.Next(expected_.data(), n);
        if (meant < 0) {
            return Error(offset, errno);
        }
        uint64_t m = static_cast<uint64_t>(meant);
        uint64_t compare = rb_.bRestErased ? n : m;
        if (compare == 0) {
            return false;
        }
        std::memset(expected_.data() + m, 0xFF, n - m);
        if (lseek(dev, static_cast<off_t>(offset), SEEK_SET) < 0) {
            return Error(offset, errno);
        }
        long got = MTD_ReadFull(dev, actual_.data(), compare);
        if (got < 0) {
            return Error(offset, errno);
        }
        uint64_t g = static_cast<uint64_t>(got);
        r_.ulBytes += g;
        if (std::memcmp(actual_.data(), expected_.data(), g) != 0) {
            for (uint64_t i = 0; i < g; ++i) {
                if (actual_[i] != expected_[i]) {
                    Differ(offset + i, 1);
                }
            }
        }
        if (g < compare) {
            // The device ended early: only image bytes that found no room count.
            if (m > g) {
                Differ(offset + g, m - g);
            }
            return false;
        }
        return image.Left() > 0 || rb_.bRestErased;
    }

    void Differ(uint64_t offset, uint64_t n) {
        if (r_.ulDiffer == 0) {
            r_.ulFirst = offset;
        }
        r_.ulDiffer += n;
    }

    bool Error(uint64_t offset, int err) {
        r_.bReadError = true;
        r_.iErrno = err;
        r_.ulFirst = offset;
        return false;
    }

private:
    const FLASH_READBACK_S &rb_;
    FLASH_COMPARE_S &r_;
    std::vector<unsigned char> expected_ = std::vector<unsigned char>(FLASH_READBACK_PIECE);
    std::vector<unsigned char> actual_ = std::vector<unsigned char>(FLASH_READBACK_PIECE);
};

// NAND: good blocks in order from the partition's start take the image; a
// bad block is stepped over whole, as the writers and the erase do.
void ReadNand(const FLASH_READBACK_S &rb, int dev, int file, FLASH_COMPARE_S &r) {
    mtd_info_user info{};
    if (MTD_GetInfo(dev, &info) != 0 || info.erasesize == 0 || info.writesize == 0) {
        r.bReadError = true;
        r.iErrno = errno != 0 ? errno : EINVAL;
        return;
    }
    ImageSource image(file, rb.ulFileOffset, rb.ulLength);
    Comparer cmp(rb, r);
    const uint64_t piece = std::min<uint64_t>(FLASH_READBACK_PIECE, info.erasesize);
    bool more = image.Left() > 0 || rb.bRestErased;
    for (uint64_t block = 0; more && block < info.size; block += info.erasesize) {
        int bad = MTD_GetBadBlock(dev, static_cast<int64_t>(block));
        if (bad < 0 && errno != EOPNOTSUPP) {
            cmp.Error(block, errno);
            return;
        }
        if (bad > 0) {
            continue;
        }
        for (uint64_t at = 0; more && at < info.erasesize; at += piece) {
            more = cmp.Piece(dev, block + at, std::min<uint64_t>(piece, info.erasesize - at), image);
        }
    }
    if (!r.bReadError && image.Left() > 0) {
        cmp.Differ(info.size, image.Left());  // no room left on the device
    }
}

// A device read like a file: from an offset, the image's bytes, then (with
// the rest erased) to the end of what the device hands out.
void ReadLinear(const FLASH_READBACK_S &rb, int dev, int file, FLASH_COMPARE_S &r) {
    ImageSource image(file, rb.ulFileOffset, rb.ulLength);
    Comparer cmp(rb, r);
    uint64_t at = rb.eKind == FLASH_READBACK_RANGE ? rb.ulDevOffset : 0;
    while (cmp.Piece(dev, at, FLASH_READBACK_PIECE, image)) {
        at += FLASH_READBACK_PIECE;
    }
    if (!r.bReadError && image.Left() > 0) {
        cmp.Differ(at, image.Left());  // the device ended before the image did
    }
}

void LogOutcome(const FLASH_READBACK_S &rb, const FLASH_COMPARE_S &r) {
    const auto ms = static_cast<unsigned long long>(r.ulNanos / 1000000ull);
    if (r.bReadError) {
        UPDATE_LOG_PUTS("read back %s: cannot read at offset 0x%llx: %s\n", rb.pszDev,
                        static_cast<unsigned long long>(r.ulFirst), std::strerror(r.iErrno));
    } else if (r.ulDiffer != 0) {
        UPDATE_LOG_PUTS("read back %s: %llu bytes differ, the first at offset 0x%llx\n", rb.pszDev,
                        static_cast<unsigned long long>(r.ulDiffer), static_cast<unsigned long long>(r.ulFirst));
    } else {
        UPDATE_LOG_PUTS("read back %s: %llu bytes as written in %llu.%03llu s\n", rb.pszDev,
                        static_cast<unsigned long long>(r.ulBytes), ms / 1000, ms % 1000);
    }
}

}  // namespace

bool FLASH_ReadBackEnabled() {
#ifdef UPDATE_NO_READBACK
    return false;
#else
    return true;
#endif
}

int FLASH_ReadBack(const FLASH_READBACK_S *pstReadBack, FLASH_COMPARE_S *pstResult) {
    const FLASH_READBACK_S &rb = *pstReadBack;
    FLASH_COMPARE_S &r = *pstResult;
    r = FLASH_COMPARE_S{};
    if (rb.eKind == FLASH_READBACK_NONE) {
        return 0;
    }
    if (!FLASH_ReadBackEnabled()) {
        UPDATE_LOG("read back %s: not done (built without read-back)\n", rb.pszDev);
        return 0;
    }
    const uint64_t start = NowNanos();
    UPDATE_UniqueFd dev(open(rb.pszDev, O_RDONLY | O_CLOEXEC));
    UPDATE_UniqueFd file(rb.ulLength != 0 ? open(rb.pszFile, O_RDONLY | O_CLOEXEC) : -1);
    if (!dev.Valid() || (rb.ulLength != 0 && !file.Valid())) {
        r.bReadError = true;
        r.iErrno = errno;
    } else {
        // A block device's page cache may still hold what the writer handed
        // it: read what the device holds.
        posix_fadvise(dev.Get(), 0, 0, POSIX_FADV_DONTNEED);
        if (rb.eKind == FLASH_READBACK_NAND) {
            ReadNand(rb, dev.Get(), file.Get(), r);
        } else {
            ReadLinear(rb, dev.Get(), file.Get(), r);
        }
    }
    r.ulNanos = NowNanos() - start;
    g_ulTotalBytes += r.ulBytes;
    g_ulTotalNanos += r.ulNanos;
    LogOutcome(rb, r);
    return r.bReadError || r.ulDiffer != 0 ? -1 : 0;
}

void FLASH_TakeReadBackTotals(uint64_t *pulBytes, uint64_t *pulNanos) {
    *pulBytes = g_ulTotalBytes.exchange(0);
    *pulNanos = g_ulTotalNanos.exchange(0);
}
