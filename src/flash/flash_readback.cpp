#include "flash/flash_readback.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// The image's bytes in order, from the file the write was given. A file in
// RAM (tmpfs, ramfs) whose size only root can change (root's, writable by no
// one else) is mapped a window at a time, which spares copying each piece
// out of the page cache. Any other file is read, so that one cut short under
// the compare, or on a stick pulled meanwhile, is a read error and not a
// fault of the mapping.
class ImageSource {
public:
    ImageSource(int fd, uint64_t offset, uint64_t length) : fd_(fd), next_(offset), left_(length) {
        struct stat st {};
        struct statfs fs {};
        mappable_ =
            length != 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<uint64_t>(st.st_size) >= offset &&
            static_cast<uint64_t>(st.st_size) - offset >= length && fstatfs(fd, &fs) == 0 &&
            (static_cast<uint32_t>(fs.f_type) == TMPFS_MAGIC || static_cast<uint32_t>(fs.f_type) == RAMFS_MAGIC);
    }
    ImageSource(const ImageSource &) = delete;
    ImageSource &operator=(const ImageSource &) = delete;
    ~ImageSource() { Unmap(); }

    uint64_t Left() const { return left_; }

    // The next (up to) n bytes: in the mapping, or read into scratch (room
    // for n). Sets *count to their number; null when the file cannot be read.
    const unsigned char *Take(uint64_t n, unsigned char *scratch, uint64_t *count) {
        const uint64_t k = std::min(n, left_);
        *count = k;
        if (k == 0) {
            return scratch;
        }
        if (mappable_ && Cover(k)) {
            const unsigned char *at = static_cast<const unsigned char *>(map_) + (next_ - mapFrom_);
            next_ += k;
            left_ -= k;
            return at;
        }
        long got = Next(scratch, k);
        if (got < 0) {
            return nullptr;
        }
        *count = static_cast<uint64_t>(got);
        return scratch;
    }

private:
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

    // Maps the window that holds the next k bytes; false (and reads from
    // then on) when it cannot be mapped.
    bool Cover(uint64_t k) {
        if (map_ != nullptr && next_ >= mapFrom_ && next_ + k <= mapFrom_ + mapLength_) {
            return true;
        }
        Unmap();
        static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        mapFrom_ = next_ / page * page;
        mapLength_ = std::min(std::max(kWindow, next_ + k - mapFrom_), next_ + left_ - mapFrom_);
        void *m = mmap(nullptr, mapLength_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(mapFrom_));
        if (m == MAP_FAILED) {
            mappable_ = false;
            return false;
        }
        map_ = m;
        return true;
    }

    void Unmap() {
        if (map_ != nullptr) {
            munmap(map_, mapLength_);
            map_ = nullptr;
        }
    }

    // A window of the image mapped at a time: the tool's memory grows by no
    // more than that, whatever the image's size.
    static constexpr uint64_t kWindow = 1 << 20;

    int fd_;
    uint64_t next_;
    uint64_t left_;
    bool mappable_ = false;
    void *map_ = nullptr;
    uint64_t mapFrom_ = 0;
    uint64_t mapLength_ = 0;
};

// Whether n bytes agree. A word at a time: on both emulated recorders this
// compares a 97 MiB partition faster than memcmp does (by a fifth of the
// read-back's time on the x86 one).
bool SameBytes(const unsigned char *a, const unsigned char *b, uint64_t n) {
    uint64_t acc = 0;
    uint64_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        acc |= x ^ y;
    }
    for (; i < n; ++i) {
        acc |= static_cast<uint64_t>(a[i] ^ b[i]);
    }
    return acc == 0;
}

// Compares what was meant for a piece of the device with what it holds;
// each difference goes to differ(index, count).
template <typename Differ>
void CompareBytes(const unsigned char *meant, const unsigned char *got, uint64_t n, Differ differ) {
    // (An empty spare buffer's data may be null, which must not be read.)
    if (n == 0 || SameBytes(meant, got, n)) {
        return;
    }
    for (uint64_t i = 0; i < n; ++i) {
        if (meant[i] != got[i]) {
            differ(i);
        }
    }
}

class Comparer {
public:
    Comparer(const FLASH_READBACK_S &rb, FLASH_COMPARE_S &result) : rb_(rb), r_(result) {}

    // Reads n bytes of the device at offset and compares them with what is
    // meant to be there: image data first, then (with the rest erased) 0xFF.
    // False once nothing is left to compare or on a read error.
    bool Piece(int dev, uint64_t offset, uint64_t n, ImageSource &image) {
        uint64_t m = 0;
        const unsigned char *meant = image.Take(n, expected_.data(), &m);
        if (meant == nullptr) {
            return Error(offset, errno);
        }
        uint64_t compare = rb_.bRestErased ? n : m;
        if (compare == 0) {
            return false;
        }
        if (lseek(dev, static_cast<off_t>(offset), SEEK_SET) < 0) {
            return Error(offset, errno);
        }
        long got = MTD_ReadFull(dev, actual_.data(), compare);
        if (got < 0) {
            return Error(offset, errno);
        }
        uint64_t g = static_cast<uint64_t>(got);
        r_.ulBytes += g;
        const uint64_t data = std::min(m, g);
        CompareBytes(meant, actual_.data(), data, [&](uint64_t i) { Differ(offset + i, 1); });
        if (g > data) {
            CompareBytes(erased_.data(), actual_.data() + data, g - data,
                         [&](uint64_t i) { Differ(offset + data + i, 1); });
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
    const std::vector<unsigned char> erased_ = std::vector<unsigned char>(FLASH_READBACK_PIECE, 0xFF);
};

// NAND: good blocks in order from the partition's start take the image; a
// bad block is stepped over whole, as the writers and the erase do. With
// spare areas each image record is a page's data and then its spare area,
// of which the free bytes (automatic placement) are compared too.
class NandReader {
public:
    NandReader(const FLASH_READBACK_S &rb, int dev, FLASH_COMPARE_S &r, Comparer &cmp)
        : rb_(rb), dev_(dev), r_(r), cmp_(cmp) {}

    bool Setup() {
        if (MTD_GetInfo(dev_, &info_) != 0 || info_.erasesize == 0 || info_.writesize == 0 ||
            info_.erasesize % info_.writesize != 0) {
            return cmp_.Error(0, errno != 0 ? errno : EINVAL);
        }
        page_ = info_.writesize;
        if (rb_.eKind == FLASH_READBACK_NAND_OOB) {
            if (MTD_GetOobFree(dev_, &free_) != 0) {
                return cmp_.Error(0, errno);
            }
            if (free_ > info_.oobsize) {
                return cmp_.Error(0, EINVAL);
            }
            record_ = page_ + info_.oobsize;
        } else {
            record_ = page_;
        }
        // A piece of at most a block; with spare areas a whole block, each
        // one read of its pages and spare bytes.
        pages_ = std::max<uint64_t>(
            1, (free_ > 0 ? info_.erasesize : std::min<uint64_t>(FLASH_READBACK_PIECE, info_.erasesize)) / page_);
        records_.resize(pages_ * record_);
        got_.resize(pages_ * page_);
        gotOob_.resize(pages_ * free_);
        erased_.assign(std::max<uint64_t>(page_, free_), 0xFF);
        return true;
    }

    void Run(ImageSource &image) {
        bool more = image.Left() > 0 || rb_.bRestErased;
        for (uint64_t block = 0; more && block < info_.size; block += info_.erasesize) {
            int bad = MTD_GetBadBlock(dev_, static_cast<int64_t>(block));
            if (bad < 0 && errno != EOPNOTSUPP) {
                cmp_.Error(block, errno);
                return;
            }
            if (bad > 0) {
                continue;
            }
            for (uint64_t at = 0; more && at < info_.erasesize; at += pages_ * page_) {
                more = Piece(block + at, std::min(pages_, (info_.erasesize - at) / page_), image);
            }
        }
        if (!r_.bReadError && image.Left() > 0) {
            cmp_.Differ(info_.size, image.Left());  // no room left on the device
        }
    }

private:
    // n pages from offset: false once nothing is left to compare or on an error.
    bool Piece(uint64_t offset, uint64_t n, ImageSource &image) {
        uint64_t t = 0;
        const unsigned char *records = image.Take(n * record_, records_.data(), &t);
        if (records == nullptr) {
            return cmp_.Error(offset, errno);
        }
        if (t == 0 && !rb_.bRestErased) {
            return false;
        }
        // With spare areas, the pages and their free spare bytes come in one read.
        long got = free_ > 0 ? MTD_ReadPages(dev_, offset, got_.data(), static_cast<uint32_t>(n * page_),
                                             gotOob_.data(), static_cast<uint32_t>(n * free_))
                             : ReadData(offset, n * page_);
        if (got < 0) {
            return cmp_.Error(offset, errno);
        }
        if (static_cast<uint64_t>(got) < n * page_) {
            return cmp_.Error(offset + static_cast<uint64_t>(got), EIO);  // shorter than its geometry says
        }
        r_.ulBytes += n * page_;
        r_.ulOobBytes += n * free_;
        // Each record against its page as read: the page's data, then the
        // spare bytes the writer placed (the first free ones of each spare
        // area); what no record covers is erased.
        for (uint64_t p = 0; p < n; ++p) {
            const uint64_t at = p * record_;
            const uint64_t data = t > at ? std::min(page_, t - at) : 0;
            const uint64_t spare = t > at + page_ ? std::min<uint64_t>(free_, t - at - page_) : 0;
            const unsigned char *page = got_.data() + p * page_;
            const unsigned char *oob = gotOob_.data() + p * free_;
            const auto pageDiffer = [&](uint64_t i) { cmp_.Differ(offset + p * page_ + i, 1); };
            const auto oobDiffer = [&](uint64_t i) {
                if (r_.ulOobDiffer == 0) {
                    r_.ulOobFirst = offset + p * page_;
                    r_.ulOobFirstByte = static_cast<uint32_t>(i);
                }
                ++r_.ulOobDiffer;
            };
            CompareBytes(records + at, page, data, pageDiffer);
            CompareBytes(erased_.data(), page + data, page_ - data, [&](uint64_t i) { pageDiffer(data + i); });
            CompareBytes(records + at + page_, oob, spare, oobDiffer);
            CompareBytes(erased_.data(), oob + spare, free_ - spare, [&](uint64_t i) { oobDiffer(spare + i); });
        }
        return image.Left() > 0 || rb_.bRestErased;
    }

    long ReadData(uint64_t offset, uint64_t n) {
        if (lseek(dev_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            return -1;
        }
        return MTD_ReadFull(dev_, got_.data(), n);
    }

    const FLASH_READBACK_S &rb_;
    int dev_;
    FLASH_COMPARE_S &r_;
    Comparer &cmp_;
    mtd_info_user info_{};
    uint64_t page_ = 0;
    uint64_t record_ = 0;
    uint64_t pages_ = 0;
    uint32_t free_ = 0;
    std::vector<unsigned char> records_;
    std::vector<unsigned char> got_;
    std::vector<unsigned char> gotOob_;
    std::vector<unsigned char> erased_;  // a page of 0xFF: what no record covers
};

void ReadNand(const FLASH_READBACK_S &rb, int dev, int file, FLASH_COMPARE_S &r) {
    ImageSource image(file, rb.ulFileOffset, rb.ulLength);
    Comparer cmp(rb, r);
    NandReader reader(rb, dev, r, cmp);
    if (reader.Setup()) {
        reader.Run(image);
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
    } else if (r.ulDiffer != 0 || r.ulOobDiffer != 0) {
        if (r.ulDiffer != 0) {
            UPDATE_LOG_PUTS("read back %s: %llu bytes differ, the first at offset 0x%llx\n", rb.pszDev,
                            static_cast<unsigned long long>(r.ulDiffer), static_cast<unsigned long long>(r.ulFirst));
        }
        if (r.ulOobDiffer != 0) {
            UPDATE_LOG_PUTS(
                "read back %s: %llu OOB bytes differ, the first in the spare area of the page at "
                "offset 0x%llx (free byte %u)\n",
                rb.pszDev, static_cast<unsigned long long>(r.ulOobDiffer),
                static_cast<unsigned long long>(r.ulOobFirst), r.ulOobFirstByte);
        }
    } else {
        if (rb.eKind == FLASH_READBACK_NAND_OOB) {
            UPDATE_LOG_PUTS("read back %s: %llu free OOB bytes as written\n", rb.pszDev,
                            static_cast<unsigned long long>(r.ulOobBytes));
        }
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

bool FLASH_ReadBackInSlot(const FLASH_READBACK_S *pstReadBack) {
    const FLASH_READBACK_S &rb = *pstReadBack;
    if (!rb.bInSlot || rb.eKind != FLASH_READBACK_RANGE) {
        return true;
    }
    if (rb.ulSlotSize != 0 && rb.ulDevOffset >= rb.ulSlotOffset && rb.ulDevOffset - rb.ulSlotOffset <= rb.ulSlotSize &&
        rb.ulLength <= rb.ulSlotSize - (rb.ulDevOffset - rb.ulSlotOffset)) {
        return true;
    }
    UPDATE_LOG_PUTS("read back %s: %llu bytes at 0x%llx lie outside the partition (0x%llx to 0x%llx)\n", rb.pszDev,
                    static_cast<unsigned long long>(rb.ulLength), static_cast<unsigned long long>(rb.ulDevOffset),
                    static_cast<unsigned long long>(rb.ulSlotOffset),
                    static_cast<unsigned long long>(rb.ulSlotOffset + rb.ulSlotSize));
    return false;
}

int FLASH_ReadBack(const FLASH_READBACK_S *pstReadBack, FLASH_COMPARE_S *pstResult) {
    const FLASH_READBACK_S &rb = *pstReadBack;
    FLASH_COMPARE_S &r = *pstResult;
    r = FLASH_COMPARE_S{};
    if (rb.eKind == FLASH_READBACK_NONE) {
        return 0;
    }
    if (!FLASH_ReadBackInSlot(&rb)) {
        return -1;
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
        if (rb.eKind == FLASH_READBACK_NAND || rb.eKind == FLASH_READBACK_NAND_OOB) {
            ReadNand(rb, dev.Get(), file.Get(), r);
        } else {
            ReadLinear(rb, dev.Get(), file.Get(), r);
        }
    }
    r.ulNanos = NowNanos() - start;
    g_ulTotalBytes += r.ulBytes;
    g_ulTotalNanos += r.ulNanos;
    LogOutcome(rb, r);
    return r.bReadError || r.ulDiffer != 0 || r.ulOobDiffer != 0 ? -1 : 0;
}

void FLASH_TakeReadBackTotals(uint64_t *pulBytes, uint64_t *pulNanos) {
    *pulBytes = g_ulTotalBytes.exchange(0);
    *pulNanos = g_ulTotalNanos.exchange(0);
}
