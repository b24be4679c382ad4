// flash-driver: runs the flash subsystem's operations one at a time.
//
//   flash-driver flashcp ARGS...            the flashcp applet
//   flash-driver flash_eraseall DEVICE      the flash_eraseall applet
//   flash-driver [-b BOARD] write DEV FILE PARTSIZE FLASHTYPE FILEOFF LEN FLASHOFF
//   flash-driver [-b BOARD] write-single DEV FILE PARTSIZE FLASHTYPE FILEOFF LEN FLASHOFF
//   flash-driver env-need INNER_VERSION IMAGE_PUB_VERSION
//   flash-driver env-reseal IMAGE_PUB_VERSION
//   flash-driver kill-gc
//   flash-driver ubi-volume MTDNUM BYTES     attach MTDNUM as ubi0 and make
//                                            volume 0 ("/dev/ubi0_0") of BYTES
//   flash-driver ubi-detach                  detach ubi0 again
//   flash-driver oob-read DEVICE PAGES DIR   the free spare bytes of the first PAGES good pages,
//                                            a block's pages per request, read both ways:
//                                            MEMREAD's (DIR/auto.bin) and the place-mode
//                                            gather's (DIR/placed.bin); prints "free=N" (free
//                                            bytes a page) and "unknown=ERRNO", the error
//                                            number the device gives a request it does not know
//   flash-driver erase-loop DEVICE           erase every block back to back, nothing else,
//                                            and print the loop's start and end (monotonic ns)
//   flash-driver erase-timed DEVICE          the flash_eraseall applet, run in this process; its
//                                            start and end (monotonic ns) and its status go
//                                            to standard error as "applet START END STATUS"
//   flash-driver flashcp-timed IMAGE DEVICE  the flashcp applet, run in this process (progress to
//                                            standard output); its write pass's pace goes to
//                                            standard error as "write FIRST LAST BYTES STATUS":
//                                            the times (monotonic ns) the first and the last
//                                            batch of "Writing kb" lines left the applet and
//                                            the bytes written between them
//
// Started under another name whose first argument is an applet name (as
// "/tmp/busybox flash_eraseall DEV"), it runs that applet. The writer and
// boot environment commands log to the update log and print "result=N".
#include <fcntl.h>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/text.h"
#include "flash/boot_env.h"
#include "flash/flash_eraseall.h"
#include "flash/flash_writer.h"
#include "flash/flashcp.h"
#include "flash/mtd.h"
#include "package/board.h"
#include "package/version.h"

namespace {

uint32_t Number(const char *text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

int Usage() {
    std::fprintf(stderr,
                 "usage: flash-driver flashcp|flash_eraseall|write|write-single|env-need|env-reseal|kill-gc ...\n");
    return 2;
}

// What a UBI system brings along for the TV configuration volume.
int MakeUbiVolume(const char *mtd, const char *bytes) {
    UPDATE_UniqueFd ctrl(open("/dev/ubi_ctrl", O_RDONLY));
    ubi_attach_req attach{};
    attach.ubi_num = 0;
    attach.mtd_num = static_cast<int32_t>(Number(mtd));
    if (!ctrl.Valid() || ioctl(ctrl.Get(), UBI_IOCATT, &attach) != 0) {
        std::perror("flash-driver: attach");
        return 1;
    }
    for (int i = 0; i < 50 && access("/dev/ubi0", F_OK) != 0; ++i) {
        usleep(100000);
    }
    UPDATE_UniqueFd ubi(open("/dev/ubi0", O_RDONLY));
    ubi_mkvol_req volume{};
    volume.vol_id = 0;
    volume.alignment = 1;
    volume.bytes = Number(bytes);
    volume.vol_type = UBI_DYNAMIC_VOLUME;
    volume.name_len = 8;
    std::memcpy(volume.name, "tvconfig", 8);
    if (!ubi.Valid() || ioctl(ubi.Get(), UBI_IOCMKVOL, &volume) != 0) {
        std::perror("flash-driver: make volume");
        return 1;
    }
    for (int i = 0; i < 50 && access("/dev/ubi0_0", F_OK) != 0; ++i) {
        usleep(100000);
    }
    return access("/dev/ubi0_0", F_OK) == 0 ? 0 : 1;
}

int DetachUbi() {
    UPDATE_UniqueFd ctrl(open("/dev/ubi_ctrl", O_RDONLY));
    int32_t number = 0;
    if (!ctrl.Valid() || ioctl(ctrl.Get(), UBI_IOCDET, &number) != 0) {
        std::perror("flash-driver: detach");
        return 1;
    }
    return 0;
}

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The erase rate of the device itself: one MEMERASE after the other.
int EraseLoop(const char *path) {
    UPDATE_UniqueFd dev(open(path, O_RDWR));
    mtd_info_user info{};
    if (!dev.Valid() || MTD_GetInfo(dev.Get(), &info) != 0 || info.erasesize == 0) {
        std::perror("flash-driver: erase-loop");
        return 1;
    }
    long long begin = NowNs();
    for (uint64_t start = 0; start < info.size; start += info.erasesize) {
        // Only the time counts here; a block that fails to erase takes its time too.
        (void)MTD_Erase(dev.Get(), static_cast<uint32_t>(start), info.erasesize);
    }
    std::printf("loop %lld %lld\n", begin, NowNs());
    return 0;
}

// The applet's own time, without the start-up of a process or a watcher
// sharing the processor with it.
int EraseTimed(const char *path) {
    char name[] = "flash_eraseall";
    std::string device = path;
    char *args[] = {name, device.data(), nullptr};
    long long begin = NowNs();
    int status = UPDATE_FlashEraseAll(2, args, stdout, stderr);
    long long end = NowNs();
    std::fflush(stdout);
    std::fprintf(stderr, "applet %lld %lld %d\n", begin, end, status);
    return status;
}

// The output stream of a timed flashcp: passes every byte on to a file
// descriptor (the cost of the applet's progress writes stays in) and notes
// when each flush of "Writing kb" lines arrives and the kilobyte count of its
// last line.
struct WriteMarks {
    int fd = 1;
    long long first = 0;
    long long last = 0;
    unsigned long firstKb = 0;
    unsigned long lastKb = 0;
};

ssize_t MarksWrite(void *cookie, const char *buf, size_t size) {
    auto *marks = static_cast<WriteMarks *>(cookie);
    static const char kMark[] = "Writing kb: ";
    const void *found = nullptr;
    for (const char *at = buf; at < buf + size;) {
        const void *hit = memmem(at, static_cast<size_t>(buf + size - at), kMark, sizeof kMark - 1);
        if (hit == nullptr) {
            break;
        }
        found = hit;
        at = static_cast<const char *>(hit) + 1;
    }
    if (found != nullptr) {
        long long now = NowNs();
        unsigned long kb = std::strtoul(static_cast<const char *>(found) + sizeof kMark - 1, nullptr, 10);
        if (marks->first == 0) {
            marks->first = now;
            marks->firstKb = kb;
        }
        marks->last = now;
        marks->lastKb = kb;
    }
    for (size_t done = 0; done < size;) {
        ssize_t n = write(marks->fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return done != 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

int FlashcpTimed(const char *image, const char *device) {
    WriteMarks marks;
    cookie_io_functions_t io{};
    io.write = MarksWrite;
    FILE *out = fopencookie(&marks, "w", io);
    if (out == nullptr) {
        std::perror("flash-driver: fopencookie");
        return 1;
    }
    static char buffer[1 << 16];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    char name[] = "flashcp";
    std::string from = image;
    std::string to = device;
    char *args[] = {name, from.data(), to.data(), nullptr};
    int status = UPDATE_FlashCopy(3, args, out, stderr);
    std::fclose(out);
    std::fprintf(stderr, "write %lld %lld %lu %d\n", marks.first, marks.last, (marks.lastKb - marks.firstKb) * 1024,
                 status);
    return status;
}

bool Save(const std::string &path, const std::vector<unsigned char> &bytes) {
    UPDATE_UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    return out.Valid() && MTD_WriteFull(out.Get(), bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

int OobRead(const char *path, const char *count, const char *dir) {
    UPDATE_UniqueFd dev(open(path, O_RDONLY));
    mtd_info_user info{};
    uint32_t free = 0;
    if (!dev.Valid() || MTD_GetInfo(dev.Get(), &info) != 0 || info.writesize == 0 ||
        MTD_GetOobFree(dev.Get(), &free) != 0 || free == 0) {
        std::perror("flash-driver: oob-read");
        return 1;
    }
    const uint64_t wanted = Number(count);
    std::vector<unsigned char> automatic(wanted * free);
    std::vector<unsigned char> placed(wanted * free);
    uint64_t pages = 0;
    for (uint64_t block = 0; pages < wanted && block < info.size; block += info.erasesize) {
        int bad = MTD_GetBadBlock(dev.Get(), static_cast<int64_t>(block));
        if (bad < 0) {
            std::perror("flash-driver: oob-read: bad block");
            return 1;
        }
        if (bad > 0) {
            continue;
        }
        const uint64_t n = std::min<uint64_t>(wanted - pages, info.erasesize / info.writesize);
        const auto length = static_cast<uint32_t>(n * free);
        if (MTD_KernelOps().ReadOob(dev.Get(), block, automatic.data() + pages * free, length) !=
            static_cast<long>(length)) {
            std::perror("flash-driver: oob-read: MEMREAD");
            return 1;
        }
        if (MTD_ReadOobPlaced(dev.Get(), block, placed.data() + pages * free, length) != static_cast<long>(length)) {
            std::perror("flash-driver: oob-read: place mode");
            return 1;
        }
        pages += n;
    }
    if (pages < wanted || !Save(std::string(dir) + "/auto.bin", automatic) ||
        !Save(std::string(dir) + "/placed.bin", placed)) {
        std::fprintf(stderr, "flash-driver: oob-read: %llu of %llu pages\n", static_cast<unsigned long long>(pages),
                     static_cast<unsigned long long>(wanted));
        return 1;
    }
    errno = 0;
    int unknown = ioctl(dev.Get(), _IO('M', 99)) == 0 ? 0 : errno;
    std::printf("free=%u\nunknown=%d\n", free, unknown);
    return 0;
}

int Report(int result) {
    std::printf("result=%d\n", result);
    std::fflush(stdout);
    UPDATE_CloseLog();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return Usage();
    }
    if (std::strcmp(argv[1], "flashcp") == 0) {
        return flashcp(argc - 1, argv + 1);
    }
    if (std::strcmp(argv[1], "flash_eraseall") == 0) {
        return flash_eraseall(argc - 1, argv + 1);
    }
    if (std::strcmp(argv[1], "ubi-volume") == 0 && argc == 4) {
        return MakeUbiVolume(argv[2], argv[3]);
    }
    if (std::strcmp(argv[1], "ubi-detach") == 0) {
        return DetachUbi();
    }
    if (std::strcmp(argv[1], "oob-read") == 0 && argc == 5) {
        return OobRead(argv[2], argv[3], argv[4]);
    }
    if (std::strcmp(argv[1], "erase-loop") == 0 && argc == 3) {
        return EraseLoop(argv[2]);
    }
    if (std::strcmp(argv[1], "erase-timed") == 0 && argc == 3) {
        return EraseTimed(argv[2]);
    }
    if (std::strcmp(argv[1], "flashcp-timed") == 0 && argc == 4) {
        return FlashcpTimed(argv[2], argv[3]);
    }
    uint32_t board = UPDATE_BOARD_IDENTITY;
    int at = 1;
    if (argc > 3 && std::strcmp(argv[1], "-b") == 0) {
        board = Number(argv[2]);
        at = 3;
    }
    if (!UPDATE_SelectBoardById(board, &g_pstBoardInfo)) {
        std::fprintf(stderr, "flash-driver: no board %u\n", board);
        return 2;
    }
    const char *cmd = argv[at];
    char **args = argv + at + 1;
    int count = argc - at - 1;
    // Without the log the driver still runs: its records are only missing.
    (void)UPDATE_OpenLog();
    // The scenario put the applets' copy at /tmp/busybox; the driver stands
    // in for the run that made it (the writer runs only that file).
    if (UPDATE_UniqueFd copy(open("/tmp/busybox", O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); copy.Valid()) {
        UPDATE_NoteMadeFile("/tmp/busybox", copy.Get());
    }
    if ((std::strcmp(cmd, "write") == 0 || std::strcmp(cmd, "write-single") == 0) && count == 7) {
        auto write = std::strcmp(cmd, "write") == 0 ? UPDATE_WriteFlash : UPDATE_WriteFlashSingle;
        return Report(write(g_pstBoardInfo, args[0], args[1], Number(args[2]), static_cast<int>(Number(args[3])),
                            Number(args[4]), Number(args[5]), Number(args[6])));
    }
    if (std::strcmp(cmd, "env-need") == 0 && count == 2) {
        UPDATE_VERSIONS_S versions{};
        UPDATE_CopyText(versions.szLocalInnerVersion, args[0]);
        UPDATE_CopyText(versions.szImagePubVersion, args[1]);
        return Report(UPDATE_NeedUpdateEnv(versions));
    }
    if (std::strcmp(cmd, "env-reseal") == 0 && count == 1) {
        UPDATE_VERSIONS_S versions{};
        UPDATE_CopyText(versions.szImagePubVersion, args[0]);
        return Report(UPDATE_UpdateEnvCrc(versions));
    }
    if (std::strcmp(cmd, "kill-gc") == 0 && count == 0) {
        UPDATE_KillJffs2Gc();
        return Report(0);
    }
    UPDATE_CloseLog();
    return Usage();
}
