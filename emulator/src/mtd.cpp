/*
 * Drives flash through the kernel's MTD character device: reading the geometry, erasing, writing
 * an image, dumping the contents and adding partitions. Open fills in the geometry that the block
 * loops step by, so it has to succeed first. Writing, erasing and dumping walk the device from
 * offset 0 and pass over bad blocks, unless a fault request tells the writer to ignore them.
 * Failures come back as false with a message, mostly built from errno right after the failing
 * call.
 */
#include "mtd.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace emu {

namespace {

// Reads errno, so it has to be called before anything else can change it.
std::string SysError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

bool Mtd::Open(const std::string &dev, std::string &error) {
    path = dev;
    fd = Fd(open(dev.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) {
        error = SysError("open " + dev);
        return false;
    }
    if (ioctl(fd.get(), MEMGETINFO, &info) != 0) {
        error = SysError("MEMGETINFO " + dev);
        return false;
    }
    // The loops below advance by these sizes and take remainders by the block size. A zero would
    // divide by zero or never advance, and a partial last block would be addressed past the end of
    // the device.
    if (info.erasesize == 0 || info.writesize == 0 || info.size % info.erasesize != 0) {
        error = dev + ": odd geometry";
        return false;
    }
    return true;
}

int Mtd::IsBad(std::uint64_t offset) const {
    long long off = static_cast<long long>(offset);
    int ret = ioctl(fd.get(), MEMGETBADBLOCK, &off);
    if (ret < 0 && errno == EOPNOTSUPP) {
        return 0;
    }
    if (ret < 0) {
        return -1;
    }
    return ret > 0 ? 1 : 0;
}

bool Mtd::EraseBlock(std::uint32_t offset, std::string &error) const {
    erase_info_user req{offset, info.erasesize};
    if (ioctl(fd.get(), MEMERASE, &req) != 0) {
        error = SysError(path + ": MEMERASE at " + std::to_string(offset));
        return false;
    }
    return true;
}

WriteFaults ParseFaults(const std::string &request) {
    WriteFaults faults;
    if (request == "ignore-bad-blocks") {
        faults.ignoreBadBlocks = true;
    } else if (request == "drop-oob") {
        faults.dropOob = true;
    } else if (request.rfind("flip-byte ", 0) == 0) {
        // substr(10) drops the prefix "flip-byte " with its space. A number that does not parse
        // leaves flipByte at -1, which means no fault.
        std::uint64_t at = 0;
        if (ParseNumber(request.substr(10), at)) {
            faults.flipByte = static_cast<long long>(at);
        }
    } else if (request.rfind("short ", 0) == 0) {
        std::uint64_t at = 0;
        if (ParseNumber(request.substr(6), at)) {
            faults.shortAt = static_cast<long long>(at);
        }
    }
    return faults;
}

void ApplyFaults(const WriteFaults &faults, std::string &image) {
    // An offset at or past the end changes nothing: in a 100-byte image a flip at 100 is ignored,
    // and one at 99 inverts the last byte.
    if (faults.flipByte >= 0 && static_cast<std::size_t>(faults.flipByte) < image.size()) {
        image[static_cast<std::size_t>(faults.flipByte)] ^= '\xff';
    }
    if (faults.shortAt >= 0 && static_cast<std::size_t>(faults.shortAt) < image.size()) {
        image.resize(static_cast<std::size_t>(faults.shortAt));
    }
}

bool WriteImage(const Mtd &mtd, const std::string &image, const WriteFaults &faults, std::string &error,
                std::vector<std::uint64_t> *skipped, bool withOob) {
    // A byte-writable chip (NOR) takes a whole block per write: one call per
    // byte is minutes for a 4 MiB chip under emulation.
    const std::uint32_t block = mtd.info.erasesize;
    const std::uint32_t page = mtd.info.writesize == 1 ? block : mtd.info.writesize;
    const std::uint32_t spare = withOob ? mtd.info.oobsize : 0;
    // With 2048-byte pages and 64 spare bytes a record is 2112 image bytes, of which 2048 count
    // towards the device offset.
    const std::size_t record = std::size_t{page} + spare;
    std::vector<char> buf(record);
    std::size_t done = 0;
    std::uint64_t offset = 0;
    const std::size_t end =
        faults.shortAt >= 0 ? std::min(image.size(), static_cast<std::size_t>(faults.shortAt)) : image.size();
    while (done < end) {
        if (offset >= mtd.info.size) {
            error = mtd.path + ": image of " + std::to_string(image.size()) + " bytes does not fit";
            return false;
        }
        // Asked once per block, at its first page. Skipping moves offset but not done, so the
        // image goes on in the next good block: without spare areas, with 128 KiB blocks and block
        // 1 bad, image byte 131072 lands at device offset 262144.
        if (offset % block == 0 && !faults.ignoreBadBlocks) {
            int bad = mtd.IsBad(offset);
            if (bad < 0) {
                error = SysError(mtd.path + ": MEMGETBADBLOCK");
                return false;
            }
            if (bad > 0) {
                if (skipped != nullptr) {
                    skipped->push_back(offset);
                }
                offset += block;
                continue;
            }
        }
        std::size_t n = std::min<std::size_t>(record, end - done);
        // Refilled with 0xff each time, so that a short last record is padded with the erased
        // state and not with bytes of the record before.
        std::memset(buf.data(), 0xff, record);
        std::memcpy(buf.data(), image.data() + done, n);
        // Flipped in the buffer because the image is const; this record holds the image bytes from
        // done up to, but not including, done + n.
        if (faults.flipByte >= 0 && static_cast<std::size_t>(faults.flipByte) >= done &&
            static_cast<std::size_t>(faults.flipByte) < done + n) {
            buf[static_cast<std::size_t>(faults.flipByte) - done] ^= 0xff;
        }
        bool ok = false;
        if (spare != 0 && !faults.dropOob) {
            mtd_write_req req{};
            req.start = offset;
            req.len = page;
            req.ooblen = spare;
            req.usr_data = reinterpret_cast<std::uintptr_t>(buf.data());
            req.usr_oob = reinterpret_cast<std::uintptr_t>(buf.data() + page);
            req.mode = MTD_OPS_AUTO_OOB;
            ok = ioctl(mtd.fd.get(), MEMWRITE, &req) == 0;
        } else {
            // With drop-oob the page alone is written, while done still advances by the whole
            // record, so the next page starts at the right image byte.
            ok = pwrite(mtd.fd.get(), buf.data(), page, static_cast<off_t>(offset)) == static_cast<ssize_t>(page);
        }
        if (!ok) {
            error = SysError(mtd.path + ": write at " + std::to_string(offset));
            return false;
        }
        done += n;
        offset += page;
    }
    return true;
}

bool EraseAll(const Mtd &mtd, std::string &error) {
    // info.size is a 32-bit field, so a 64-bit off can step past the end without wrapping, and
    // each offset handed to EraseBlock fits in 32 bits.
    for (std::uint64_t off = 0; off < mtd.info.size; off += mtd.info.erasesize) {
        int bad = mtd.IsBad(off);
        if (bad < 0) {
            error = SysError(mtd.path + ": MEMGETBADBLOCK");
            return false;
        }
        if (bad == 0 && !mtd.EraseBlock(static_cast<std::uint32_t>(off), error)) {
            return false;
        }
    }
    return true;
}

bool DumpDevice(const Mtd &mtd, const std::string &dataPath, const std::string &metaPath, std::string &error) {
    const std::uint32_t block = mtd.info.erasesize;
    std::string data;
    std::string bad;
    std::vector<char> buf(block);
    for (std::uint64_t off = 0; off < mtd.info.size; off += block) {
        int isBad = mtd.IsBad(off);
        if (isBad < 0) {
            error = SysError(mtd.path + ": MEMGETBADBLOCK");
            return false;
        }
        if (isBad > 0) {
            // Appended piece by piece: g++ 12 at -O3 reports a false overlap
            // (-Wrestrict) for "literal" + std::string.
            if (!bad.empty()) {
                bad += ',';
            }
            bad += std::to_string(off);
            continue;
        }
        ssize_t n = pread(mtd.fd.get(), buf.data(), block, static_cast<off_t>(off));
        // Uncorrectable data still arrives (EBADMSG); the comparison shows it.
        if (n != static_cast<ssize_t>(block) && !(n < 0 && errno == EBADMSG)) {
            error = SysError(mtd.path + ": read at " + std::to_string(off));
            return false;
        }
        // Bad blocks add nothing, so data is the good blocks joined, the same order in which
        // WriteImage fills them.
        data.append(buf.data(), block);
    }
    std::size_t used = data.find_last_not_of('\xff');
    // Taken before the trim: good counts the bytes read from good blocks, not the size of the
    // dumped file. A fully erased device gives an empty file.
    std::size_t good = data.size();
    data.resize(used == std::string::npos ? 0 : used + 1);
    std::string meta = "size=" + std::to_string(mtd.info.size) + "\nerasesize=" + std::to_string(block) +
                       "\nwritesize=" + std::to_string(mtd.info.writesize) + "\ntype=" + std::to_string(mtd.info.type) +
                       "\ngood=" + std::to_string(good) + "\nbad=" + bad + "\n";
    if (!WriteFile(dataPath, data) || !WriteFile(metaPath, meta)) {
        error = SysError("write dump of " + mtd.path);
        return false;
    }
    return true;
}

bool AddPartition(const Mtd &mtd, const std::string &entry, std::string &error) {
    std::size_t first = entry.find(':');
    std::size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // The kernel's own structs give each guest's layout: the argument's data
    // pointer is 4 bytes at offset 12 on 32-bit ARM, 8 bytes at 16 on x86-64.
    blkpg_partition part{};
    // For "boot:0x0:0x40000" the colons are at 4 and 8. The test for a missing colon must come
    // first because the substr positions depend on it, and the name must be shorter than devname
    // so that a zero byte remains after it.
    if (second == std::string::npos || first == 0 || first >= sizeof part.devname ||
        !ParseNumber(entry.substr(first + 1, second - first - 1), offset) ||
        !ParseNumber(entry.substr(second + 1), size)) {
        error = "bad partition " + entry + " (NAME:OFFSET:SIZE)";
        return false;
    }
    part.start = static_cast<long long>(offset);
    part.length = static_cast<long long>(size);
    entry.copy(part.devname, first);
    blkpg_ioctl_arg arg{};
    arg.op = BLKPG_ADD_PARTITION;
    arg.datalen = sizeof part;
    arg.data = &part;
    if (ioctl(mtd.fd.get(), BLKPG, &arg) != 0) {
        error = SysError(mtd.path + ": add partition " + entry);
        return false;
    }
    return true;
}

bool ReadRange(const std::string &path, std::uint64_t offset, std::uint64_t length, std::string &out,
               std::string &error) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        error = SysError("open " + path);
        return false;
    }
    out.assign(length, '\0');
    std::uint64_t got = 0;
    while (got < length) {
        // Each pread continues at offset + got, so a partial read is completed. Reaching the end
        // of the file early is an error, and out then keeps its full length with zeros from got
        // on.
        ssize_t n = pread(fd.get(), out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = SysError("read " + path);
            return false;
        }
        if (n == 0) {
            error = path + ": shorter than offset " + std::to_string(offset) + " + length " + std::to_string(length);
            return false;
        }
        got += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace emu
