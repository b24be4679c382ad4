#include "common/fresh_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace {

// Another process may put something back between the removal and the
// creation; a few rounds tell a race from a place that cannot be cleared.
constexpr int kCreateRounds = 4;

bool ClearPlace(const char *pszPath) {
    struct stat info;
    if (lstat(pszPath, &info) != 0) {
        return errno == ENOENT;
    }
    int rc = S_ISDIR(info.st_mode) ? rmdir(pszPath) : unlink(pszPath);
    return rc == 0 || errno == ENOENT;
}

struct MadeFile {
    std::string path;
    dev_t dev;
    ino_t ino;
};

// The files this run made to run them later; a few at most.
std::mutex g_madeLock;
std::vector<MadeFile> g_made;

bool WritableByOthers(const struct stat &info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

bool UPDATE_ClearPlace(const char *pszPath) {
    return ClearPlace(pszPath);
}

void UPDATE_NoteMadeFile(const char *pszPath, int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(g_madeLock);
    for (MadeFile &made : g_made) {
        if (made.path == pszPath) {
            made.dev = info.st_dev;
            made.ino = info.st_ino;
            return;
        }
    }
    g_made.push_back({pszPath, info.st_dev, info.st_ino});
}

int UPDATE_OpenMadeFile(const char *pszPath) {
    int fd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    bool own = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid() &&
               !WritableByOthers(info);
    if (own) {
        std::lock_guard<std::mutex> hold(g_madeLock);
        own = false;
        for (const MadeFile &made : g_made) {
            if (made.path == pszPath) {
                own = made.dev == info.st_dev && made.ino == info.st_ino;
            }
        }
    }
    if (!own) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

bool UPDATE_IsRootOnlyFile(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == 0 &&
           !WritableByOthers(info);
}

int UPDATE_CreateFresh(const char *pszPath, int flags, mode_t mode) {
    for (int round = 0; round < kCreateRounds; ++round) {
        if (!ClearPlace(pszPath)) {
            UPDATE_LOG_PUTS("%s is in the way and cannot be removed (error %s)", pszPath, std::strerror(errno));
            return -1;
        }
        int fd = open(pszPath, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            // A failure to create is the caller's to report, in its own words.
            return fd;
        }
    }
    UPDATE_LOG_PUTS("%s is put back as fast as it is removed", pszPath);
    return -1;
}

bool UPDATE_IsOwnFile(const char *pszPath) {
    struct stat info;
    return lstat(pszPath, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();
}

namespace {

// How long a write waits for a lock that another process holds, and in what
// steps. Once a wait has run out the next writes try only once until one
// gets the lock: a process that keeps the lock can skip records, never hold
// up the run for long.
constexpr long kLockWaitMs = 1000;
constexpr long kLockStepMs = 10;
std::atomic<bool> g_bLockWaitRanOut{false};

// The file at path opened for writing when it is the tool's own, else -1.
int OpenOwn(const char *pszPath, int flags) {
    int fd = open(pszPath, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

bool Lock(int fd) {
    const long steps = g_bLockWaitRanOut.load() ? 0 : kLockWaitMs / kLockStepMs;
    for (long step = 0;; ++step) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            g_bLockWaitRanOut.store(false);
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (step >= steps) {
            g_bLockWaitRanOut.store(true);
            return false;
        }
        timespec pause{0, kLockStepMs * 1000 * 1000};
        (void)nanosleep(&pause, nullptr);
    }
}

}  // namespace

UPDATE_STATUS_WRITE_E UPDATE_WriteStatusFile(const char *pszPath, int flags, mode_t mode, const char *pData,
                                             size_t len) {
    int fd = OpenOwn(pszPath, O_WRONLY | flags);
    if (fd < 0) {
        fd = UPDATE_CreateFresh(pszPath, O_WRONLY | flags, mode);
    }
    if (fd < 0) {
        return UPDATE_STATUS_NOT_OPENED;
    }
    UPDATE_STATUS_WRITE_E result = UPDATE_STATUS_LOCK_BUSY;
    if (Lock(fd)) {
        const bool whole = ftruncate(fd, 0) == 0 && pwrite(fd, pData, len, 0) == static_cast<ssize_t>(len);
        result = whole ? UPDATE_STATUS_WRITTEN : UPDATE_STATUS_NOT_WRITTEN;
    }
    // Closing the only descriptor releases the lock.
    if (close(fd) != 0 && result == UPDATE_STATUS_WRITTEN) {
        result = UPDATE_STATUS_NOT_WRITTEN;
    }
    return result;
}
