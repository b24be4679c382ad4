#include "common/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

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

}  // namespace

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
