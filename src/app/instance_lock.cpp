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
#include <string>

#include "app/app_paths.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/text.h"

namespace {

// A process's name in the kernel: at most 15 characters (and its line end).
constexpr size_t kCommMax = 15;
constexpr size_t kCommSize = 64;
// Enough of a command line for its first argument.
constexpr size_t kCmdlineSize = 4096;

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

namespace {

// The file of a process's directory, read whole up to size - 1 bytes (never
// blocking: /proc files only); empty when it cannot be read.
std::string ReadProcFile(int dir, const char *name, size_t size) {
    UPDATE_UniqueFd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        return {};
    }
    std::string text(size, '\0');
    ssize_t got = UPDATE_ReadFull(fd.Get(), text.data(), size - 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

const char *BaseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Whether the process in dir goes by name as BusyBox's pidof takes it: its
// name in the kernel (when it is not cut at 15 characters), the last part of its first argument or of its executable.
bool GoesBy(int dir, const char *name) {
    std::string comm = ReadProcFile(dir, "comm", kCommSize);
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    // A name of 15 characters may be cut: the other two rules decide then.
    if (!comm.empty() && comm.size() < kCommMax && comm == name) {
        return true;
    }
    std::string argv0 = ReadProcFile(dir, "cmdline", kCmdlineSize);
    if (!argv0.empty() && std::strcmp(BaseName(argv0.c_str()), name) == 0) {
        return true;
    }
    char exe[kCmdlineSize];
    ssize_t len = readlinkat(dir, "exe", exe, sizeof exe - 1);
    if (len <= 0) {
        return false;
    }
    exe[len] = '\0';
    return std::strcmp(BaseName(exe), name) == 0;
}

}  // namespace

int FUNC_CountPid(const char *pszName) {
    if (pszName == nullptr || pszName[0] == '\0') {
        return UPDATE_FAILED;
    }
    // Counted here from the process table: no file in /tmp to be written
    // through or fed by someone else.
    UPDATE_UniqueDir proc(opendir(UPDATE_PROC_DIR));
    if (!proc) {
        UPDATE_LOG("FUNC_CountPid(),open pipeline err");
        return UPDATE_FAILED;
    }
    int count = 0;
    while (const dirent *entry = readdir(proc.get())) {
        char *end = nullptr;
        (void)std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        UPDATE_UniqueFd dir(openat(dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Valid() && GoesBy(dir.Get(), pszName)) {
            ++count;
        }
    }
    if (count == 0) {
        UPDATE_LOG("fgets psResult file failed");
        return UPDATE_FAILED;
    }
    UPDATE_LOG("Runing %s count is: %d\n", pszName, count);
    return count;
}
