#include "flash/flashcp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/mtd.h"

namespace {

constexpr unsigned long CHUNK = 8192;

struct Options {
    unsigned long fileOffset = 0;
    unsigned long length = 0;
    unsigned long flashOffset = 0;
    const char *file = nullptr;
    const char *device = nullptr;
};

void Usage(FILE *err, const char *self) {
    std::fprintf(err, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", self);
}

// Returns false after printing the usage text.
bool ParseOptions(int argc, char **argv, FILE *err, Options &opt) {
    // The applet may run more than once in one process (tests); 0 resets getopt fully.
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, ":hg:l:o:")) != -1) {
        switch (c) {
        case 'g':
            opt.fileOffset = std::strtoul(optarg, nullptr, 0);
            break;
        case 'l':
            opt.length = std::strtoul(optarg, nullptr, 0);
            break;
        case 'o':
            opt.flashOffset = std::strtoul(optarg, nullptr, 0);
            break;
        default:
            Usage(err, argv[0]);
            return false;
        }
    }
    // Both operands are needed; without them there is nothing to copy.
    if (argc - optind < 2) {
        Usage(err, argv[0]);
        return false;
    }
    opt.file = argv[optind];
    opt.device = argv[optind + 1];
    return true;
}

void Progress(FILE *out, const char *label, unsigned long current, unsigned long total) {
    unsigned long percent = total != 0 ? current * 100 / total : current * 100;
    std::fprintf(out, "\r%s: %lu/%lu (%u%%) ", label, current, total, static_cast<unsigned>(percent));
    std::fflush(nullptr);
}

bool SeekTo(int fd, unsigned long offset, FILE *err) {
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
        std::fprintf(err, "update: lseek(%lu) (error %s)\n", offset, std::strerror(errno));
        return false;
    }
    return true;
}

bool ReadChunk(int fd, unsigned char *buf, unsigned long count, FILE *err) {
    if (MTD_ReadFull(fd, buf, count) != static_cast<long>(count)) {
        std::fprintf(err, "update: short read\n");
        return false;
    }
    return true;
}

int OpenOrSay(const char *path, int flags, FILE *err) {
    int fd = open(path, flags);
    if (fd < 0) {
        std::fprintf(err, "update: can't open '%s' (error %s)\n", path, std::strerror(errno));
    }
    return fd;
}

}  // namespace

int UPDATE_FlashCopy(int argc, char **argv, FILE *out, FILE *err) {
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[CHUNK]);
    std::unique_ptr<unsigned char[]> back(new (std::nothrow) unsigned char[CHUNK]);
    if (!data || !back) {
        std::fprintf(err, "update: out-of-memory\n");
        return 1;
    }
    Options opt;
    if (!ParseOptions(argc, argv, err, opt)) {
        return 1;
    }
    MTD_FD file(OpenOrSay(opt.file, O_RDONLY, err));
    if (!file.valid()) {
        return 1;
    }
    struct stat st {};
    if (fstat(file.get(), &st) != 0) {
        std::fprintf(err, "update: can't open '%s' (error %s)\n", opt.file, std::strerror(errno));
        return 1;
    }
    MTD_FD dev(OpenOrSay(opt.device, O_RDWR | O_SYNC, err));
    if (!dev.valid()) {
        return 1;
    }
    mtd_info_user info{};
    // An erase size of 0 is no flash geometry at all (and would divide by zero).
    if (MTD_GetInfo(dev.get(), &info) < 0 || info.erasesize == 0) {
        std::fprintf(err, "update: %s is not a MTD flash device\n", opt.device);
        return 1;
    }
    unsigned long length = opt.length != 0 ? opt.length : static_cast<unsigned long>(st.st_size);

    unsigned long blocks = length / info.erasesize + (length % info.erasesize != 0 ? 1 : 0);
    uint32_t start = static_cast<uint32_t>(opt.flashOffset);
    for (unsigned long i = 1; i <= blocks; ++i) {
        Progress(out, "Erasing block", i, blocks);
        if (MTD_Erase(dev.get(), start, info.erasesize) < 0) {
            std::fprintf(err, "update: erase error at 0x%llx on %s (error %s)\n",
                         static_cast<unsigned long long>(start), opt.device, std::strerror(errno));
            return 1;
        }
        start += info.erasesize;
    }
    std::fputs("\n", out);

    if (!SeekTo(file.get(), opt.fileOffset, err) || !SeekTo(dev.get(), opt.flashOffset, err)) {
        return 1;
    }
    for (unsigned long done = 0; done < length;) {
        unsigned long chunk = length - done < CHUNK ? length - done : CHUNK;
        Progress(out, "Writing kb", done / 1024, length / 1024);
        if (!ReadChunk(file.get(), data.get(), chunk, err)) {
            return 1;
        }
        errno = 0;
        long written = MTD_WriteFull(dev.get(), data.get(), chunk);
        if (written != static_cast<long>(chunk)) {
            std::fprintf(err, "update: write error at 0x%lx on %s, write returned %d (error %s)\n", done,
                         opt.device, static_cast<int>(written), std::strerror(errno));
            return 1;
        }
        done += chunk;
    }
    std::fputs("\n", out);

    if (!SeekTo(file.get(), opt.fileOffset, err) || !SeekTo(dev.get(), opt.flashOffset, err)) {
        return 1;
    }
    for (unsigned long done = 0; done < length;) {
        unsigned long chunk = length - done < CHUNK ? length - done : CHUNK;
        Progress(out, "Verifying kb", done / 1024, length / 1024);
        if (!ReadChunk(file.get(), data.get(), chunk, err) || !ReadChunk(dev.get(), back.get(), chunk, err)) {
            return 1;
        }
        if (std::memcmp(data.get(), back.get(), chunk) != 0) {
            std::fprintf(err, "update: verification mismatch at 0x%lx\n", done);
            return 1;
        }
        done += chunk;
    }
    std::fputs("\n", out);
    std::fflush(nullptr);
    return 0;
}

int flashcp(int argc, char **argv) {
    if (UPDATE_FlashCopy(argc, argv, stdout, stderr) != 0) {
        std::fflush(nullptr);
        std::exit(1);
    }
    return 0;
}
