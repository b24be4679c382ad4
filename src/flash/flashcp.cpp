#include "flash/flashcp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "flash/mtd.h"

namespace {

constexpr unsigned long CHUNK = 8192;
// The passes go through the range in chunks of 8 KiB (progress lines, offsets
// and checks are per chunk) but move up to 16 chunks per system call: each
// MTD write call costs as much as the flash work of a few pages.
constexpr unsigned long BATCH = 16 * CHUNK;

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

// The erase pass flushes after every line; the write and verify passes after
// the lines of each batch (and before any message), so one batch's progress
// reaches the console in one write.
void Progress(FILE *out, const char *label, unsigned long current, unsigned long total, bool flush = true) {
    unsigned long percent = total != 0 ? current * 100 / total : current * 100;
    std::fprintf(out, "\r%s: %lu/%lu (%u%%) ", label, current, total, static_cast<unsigned>(percent));
    if (flush) {
        std::fflush(nullptr);
    }
}

bool SeekTo(int fd, unsigned long offset, FILE *err) {
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
        std::fprintf(err, "update: lseek(%lu) (error %s)\n", offset, std::strerror(errno));
        return false;
    }
    return true;
}

// Reads until count bytes arrived, the input ended or a read failed; returns
// the bytes read (a failure after some data still counts that data).
unsigned long ReadUpTo(int fd, unsigned char *buf, unsigned long count) {
    unsigned long done = 0;
    while (done < count) {
        ssize_t got = read(fd, buf + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<unsigned long>(got);
    }
    return done;
}

// A device read that fails inside a batch tells nothing of the chunks before
// the failure: read that batch again chunk by chunk to find the first one
// that cannot be read.
unsigned long ReadDeviceUpTo(int fd, unsigned char *buf, unsigned long count, unsigned long offset) {
    unsigned long done = ReadUpTo(fd, buf, count);
    if (done == count || lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
        return done;
    }
    done = 0;
    while (done < count) {
        unsigned long chunk = count - done < CHUNK ? count - done : CHUNK;
        unsigned long got = ReadUpTo(fd, buf + done, chunk);
        done += got;
        if (got != chunk) {
            break;
        }
    }
    return done;
}

struct Pass {
    int file;
    int dev;
    const Options &opt;
    unsigned long length;
    unsigned char *data;
    unsigned char *back;
    FILE *out;
    FILE *err;
};

bool WritePass(const Pass &p) {
    for (unsigned long done = 0; done < p.length;) {
        unsigned long span = p.length - done < BATCH ? p.length - done : BATCH;
        unsigned long valid = ReadUpTo(p.file, p.data, span);
        // Only whole chunks go to the device, as the file delivered them.
        unsigned long ready = valid == span ? span : valid / CHUNK * CHUNK;
        errno = 0;
        long written = ready != 0 ? MTD_WriteFull(p.dev, p.data, ready) : 0;
        int writeError = errno;
        unsigned long confirmed = written > 0 ? static_cast<unsigned long>(written) : 0;
        for (unsigned long at = 0; at < span; at += CHUNK) {
            unsigned long chunk = span - at < CHUNK ? span - at : CHUNK;
            Progress(p.out, "Writing kb", (done + at) / 1024, p.length / 1024, false);
            if (at + chunk > valid || at + chunk > confirmed) {
                std::fflush(nullptr);
            }
            if (at + chunk > valid) {
                std::fprintf(p.err, "update: short read\n");
                return false;
            }
            if (at + chunk > confirmed) {
                // What the write call gave for this chunk: the bytes it took, or its failure.
                long result = confirmed > at ? static_cast<long>(confirmed - at) : (written < 0 ? written : 0);
                std::fprintf(p.err, "update: write error at 0x%lx on %s, write returned %d (error %s)\n", done + at,
                             p.opt.device, static_cast<int>(result), std::strerror(writeError));
                return false;
            }
        }
        std::fflush(nullptr);
        done += span;
    }
    std::fputs("\n", p.out);
    return true;
}

bool VerifyPass(const Pass &p) {
    for (unsigned long done = 0; done < p.length;) {
        unsigned long span = p.length - done < BATCH ? p.length - done : BATCH;
        unsigned long fromFile = ReadUpTo(p.file, p.data, span);
        unsigned long fromDev = ReadDeviceUpTo(p.dev, p.back, span, p.opt.flashOffset + done);
        for (unsigned long at = 0; at < span; at += CHUNK) {
            unsigned long chunk = span - at < CHUNK ? span - at : CHUNK;
            Progress(p.out, "Verifying kb", (done + at) / 1024, p.length / 1024, false);
            bool readAll = at + chunk <= fromFile && at + chunk <= fromDev;
            if (!readAll || std::memcmp(p.data + at, p.back + at, chunk) != 0) {
                std::fflush(nullptr);
                if (!readAll) {
                    std::fprintf(p.err, "update: short read\n");
                } else {
                    std::fprintf(p.err, "update: verification mismatch at 0x%lx\n", done + at);
                }
                return false;
            }
        }
        std::fflush(nullptr);
        done += span;
    }
    std::fputs("\n", p.out);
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
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[BATCH]);
    std::unique_ptr<unsigned char[]> back(new (std::nothrow) unsigned char[BATCH]);
    if (!data || !back) {
        std::fprintf(err, "update: out-of-memory\n");
        return 1;
    }
    Options opt;
    if (!ParseOptions(argc, argv, err, opt)) {
        return 1;
    }
    UPDATE_UniqueFd file(OpenOrSay(opt.file, O_RDONLY, err));
    if (!file.Valid()) {
        return 1;
    }
    struct stat st {};
    if (fstat(file.Get(), &st) != 0) {
        std::fprintf(err, "update: can't open '%s' (error %s)\n", opt.file, std::strerror(errno));
        return 1;
    }
    UPDATE_UniqueFd dev(OpenOrSay(opt.device, O_RDWR | O_SYNC, err));
    if (!dev.Valid()) {
        return 1;
    }
    mtd_info_user info{};
    // An erase size of 0 is no flash geometry at all (and would divide by zero).
    if (MTD_GetInfo(dev.Get(), &info) < 0 || info.erasesize == 0) {
        std::fprintf(err, "update: %s is not a MTD flash device\n", opt.device);
        return 1;
    }
    unsigned long length = opt.length != 0 ? opt.length : static_cast<unsigned long>(st.st_size);

    unsigned long blocks = length / info.erasesize + (length % info.erasesize != 0 ? 1 : 0);
    uint32_t start = static_cast<uint32_t>(opt.flashOffset);
    for (unsigned long i = 1; i <= blocks; ++i) {
        Progress(out, "Erasing block", i, blocks);
        if (MTD_Erase(dev.Get(), start, info.erasesize) < 0) {
            std::fprintf(err, "update: erase error at 0x%llx on %s (error %s)\n",
                         static_cast<unsigned long long>(start), opt.device, std::strerror(errno));
            return 1;
        }
        start += info.erasesize;
    }
    std::fputs("\n", out);

    const Pass pass{file.Get(), dev.Get(), opt, length, data.get(), back.get(), out, err};
    if (!SeekTo(file.Get(), opt.fileOffset, err) || !SeekTo(dev.Get(), opt.flashOffset, err) || !WritePass(pass)) {
        return 1;
    }
    if (!SeekTo(file.Get(), opt.fileOffset, err) || !SeekTo(dev.Get(), opt.flashOffset, err) || !VerifyPass(pass)) {
        return 1;
    }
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
