#include "common/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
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

UPDATE_Replacement::UPDATE_Replacement(const char *pszPath, int flags, mode_t mode)
    : path_(pszPath),
      temp_(path_ + ".new" + std::to_string(getpid())),
      fd_(UPDATE_CreateFresh(temp_.c_str(), flags, mode)) {}

UPDATE_Replacement::~UPDATE_Replacement() {
    if (fd_ >= 0) {
        (void)close(fd_);
        (void)unlink(temp_.c_str());
    }
}

bool UPDATE_Replacement::Commit() {
    if (fd_ < 0) {
        return false;
    }
    int rc = close(fd_);
    fd_ = -1;
    // A rename replaces a file or a link, never what a link points to; an
    // empty directory in the way is removed first.
    if (rc != 0 || (rename(temp_.c_str(), path_.c_str()) != 0 &&
                    (!ClearPlace(path_.c_str()) || rename(temp_.c_str(), path_.c_str()) != 0))) {
        UPDATE_LOG_PUTS("%s is in the way and cannot be removed (error %s)", path_.c_str(), std::strerror(errno));
        (void)unlink(temp_.c_str());
        return false;
    }
    return true;
}
