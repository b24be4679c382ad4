/*
 * Erases a character device of the MTD kind from its start to its end in steps of its erase size,
 * showing progress as it goes. Before each step the driver is asked about a bad block, and a block
 * it reports is stepped over. The work reports failure by its return value; the applet entry wraps
 * it with the standard streams and turns a failure into the end of the process.
 */
#include "flash/flash_eraseall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flash/mtd.h"

namespace {

void Progress(FILE *out, const mtd_info_user &info, uint64_t start) {
    // 64-bit arithmetic: start * 100 overflows 32 bits on devices past 42 MiB.
    uint64_t percent = info.size != 0 ? start * 100 / info.size : 0;
    std::fprintf(out, "\rErasing %u Kibyte @ %x - %2u%% complete.", info.erasesize / 1024, static_cast<unsigned>(start),
                 static_cast<unsigned>(percent));
    // The progress line ends without a newline, so a buffered stream could hold it back until much
    // later.
    std::fflush(nullptr);
}

// Reads errno, so it must be called before anything else can change it. The result is the status
// its callers return.
int IoctlFailed(FILE *err, unsigned int request) {
    std::fprintf(err, "update: ioctl %#x failed (error %s)\n", request, std::strerror(errno));
    return 1;
}

}  // namespace

int UPDATE_FlashEraseAll(int argc, char **argv, FILE *out, FILE *err) {
    if (argc < 2) {
        std::fprintf(err, "Usage: %s device\n", argc > 0 ? argv[0] : "flash_eraseall");
        return 1;
    }
    const char *path = argv[1];
    UPDATE_UniqueFd dev(open(path, O_RDWR));
    if (!dev.Valid()) {
        std::fprintf(err, "update: can't open '%s' (error %s)\n", path, std::strerror(errno));
        return 1;
    }
    struct stat st {};
    if (fstat(dev.Get(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        std::fprintf(err, "update: %s: not a char device\n", path);
        return 1;
    }
    mtd_info_user info{};
    if (MTD_GetInfo(dev.Get(), &info) < 0) {
        return IoctlFailed(err, MTD_REQ_GETINFO);
    }
    if (info.erasesize == 0) {
        // No geometry to step through; the loop below would never end.
        errno = EINVAL;
        return IoctlFailed(err, MTD_REQ_GETINFO);
    }
    const bool nand = info.type == MTD_NANDFLASH;
    // Cleared when the driver answers EOPNOTSUPP, so the question is not repeated for the
    // remaining blocks. That answer is accepted only from devices other than NAND; on NAND it ends
    // the run before the block is erased.
    bool badBlockCheck = true;

    // The counter is 64-bit so that the last step past a device near 4 GiB
    // cannot wrap around to the start.
    uint64_t start = 0;
    for (; start < info.size; start += info.erasesize) {
        if (badBlockCheck) {
            int bad = MTD_GetBadBlock(dev.Get(), static_cast<int64_t>(start));
            if (bad > 0) {
                std::fprintf(out, "update: \nSkipping bad block at 0x%08x\n", static_cast<unsigned>(start));
                std::fflush(out);
                continue;
            }
            if (bad < 0) {
                if (errno != EOPNOTSUPP) {
                    std::fprintf(err, "update: MEMGETBADBLOCK error (error %s)\n", std::strerror(errno));
                    return 1;
                }
                badBlockCheck = false;
                if (nand) {
                    std::fprintf(err, "update: bad block check not available\n");
                    return 1;
                }
            }
        }
        Progress(out, info, start);
        if (MTD_Erase(dev.Get(), static_cast<uint32_t>(start), info.erasesize) < 0) {
            return IoctlFailed(err, MTD_REQ_ERASE);
        }
    }
    // By now start has reached the device's size, so this prints 100% for a size that is a whole
    // number of erase blocks, even when the last blocks were skipped as bad.
    Progress(out, info, start);
    std::fputs("\n", out);
    std::fflush(nullptr);
    return 0;
}

// A caller in the same process does not get control back after an error; one that has to go on
// needs UPDATE_FlashEraseAll.
int flash_eraseall(int argc, char **argv) {
    if (UPDATE_FlashEraseAll(argc, argv, stdout, stderr) != 0) {
        std::fflush(nullptr);
        std::exit(1);
    }
    return 0;
}
