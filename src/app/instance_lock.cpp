#include "app/instance_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_paths.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/text.h"

namespace {

constexpr size_t kPidofCmdSize = 256;

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor of the lock file that this process was started with (or has
// opened itself in an outer run), or -1.
int FindLockFd(const struct stat &lock) {
    UPDATE_UniqueDir dir(opendir(UPDATE_SELF_FDS));
    if (!dir) {
        return UPDATE_FAILED;
    }
    int own = dirfd(dir.get());
    while (const dirent *entry = readdir(dir.get())) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info;
        if (end != entry->d_name && *end == '\0' && fd != own && fstat(static_cast<int>(fd), &info) == 0 &&
            SameFile(info, lock)) {
            return static_cast<int>(fd);
        }
    }
    return UPDATE_FAILED;
}

}  // namespace

UPDATE_LOCK_E UPDATE_TakeUpdateLock() {
    // A lock file removed and made anew between the open and the lock is
    // opened again: the lock must be on the file that the path names.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat lock;
        int fd = -1;
        if (lstat(UPDATE_LOCK_FILE, &lock) == 0 && S_ISREG(lock.st_mode)) {
            fd = FindLockFd(lock);
        }
        // Not close-on-exec: the re-executed copy and the package's tool keep it.
        UPDATE_UniqueFd opened(fd < 0 ? open(UPDATE_LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW, 0600) : -1);
        if (fd < 0) {
            fd = opened.Get();
        }
        if (fd < 0) {
            return UPDATE_LOCK_NONE;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? UPDATE_LOCK_BUSY : UPDATE_LOCK_NONE;
        }
        struct stat held;
        struct stat now;
        // Only a regular file is a lock (a FIFO, say, opens and locks too).
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            return UPDATE_LOCK_NONE;
        }
        if (lstat(UPDATE_LOCK_FILE, &now) == 0 && SameFile(held, now)) {
            // Held until the process ends; its children inherit it.
            opened.Release();
            return UPDATE_LOCK_HELD;
        }
    }
    return UPDATE_LOCK_NONE;
}

int FUNC_CountPid(const char *pszName) {
    if (pszName == nullptr || pszName[0] == '\0') {
        return UPDATE_FAILED;
    }
    // The name must reach pidof as one word; a name that cannot be quoted
    // into the command whole is not counted at all.
    char quoted[kPidofCmdSize];
    char cmd[kPidofCmdSize];
    if (!UPDATE_ShellQuote(pszName, quoted, sizeof quoted) ||
        !UPDATE_FormatWhole(cmd, sizeof cmd, UPDATE_CMD_PIDOF, quoted, UPDATE_PS_RESULT)) {
        return UPDATE_FAILED;
    }
    (void)UPDATE_SystemCmd(cmd);
    UPDATE_UniquePipe pipe(popen(UPDATE_CMD_READ_PS_RESULT, "r"));
    if (!pipe) {
        UPDATE_LOG("FUNC_CountPid(),open pipeline err");
        return UPDATE_FAILED;
    }
    char line[500] = {0};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        UPDATE_LOG("fgets psResult file failed");
        return UPDATE_FAILED;
    }
    int count = line[0] != '\0' ? 1 : 0;
    for (const char *p = line; *p != '\0'; ++p) {
        if (*p == ' ') {
            ++count;
        }
    }
    UPDATE_LOG("Runing %s count is: %d\n", pszName, count);
    (void)UPDATE_SystemCmd(UPDATE_CMD_RM_PS_RESULT);
    return count;
}
