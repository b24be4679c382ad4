#include "common/self_copy.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/tool_paths.h"

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

bool CopyAll(int in, int out) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kCopyBlock]);
    if (!buf) {
        errno = ENOMEM;
        return false;
    }
    for (;;) {
        ssize_t got = UPDATE_ReadRetry(in, buf.get(), kCopyBlock);
        if (got <= 0) {
            return got == 0;
        }
        if (!UPDATE_WriteAll(out, buf.get(), static_cast<size_t>(got))) {
            return false;
        }
    }
}

}  // namespace

bool UPDATE_ReadSelfPath(char (&szSelf)[UPDATE_SELF_PATH_SIZE], const char **ppszWhy) {
    ssize_t len = readlink(UPDATE_SELF_EXE, szSelf, sizeof szSelf);
    if (len < 0 || static_cast<size_t>(len) >= sizeof szSelf) {
        szSelf[0] = '\0';
        *ppszWhy = std::strerror(len < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    szSelf[len] = '\0';
    return true;
}

void UPDATE_DescriptorPath(int fd, char *pszPath, size_t size) {
    (void)std::snprintf(pszPath, size, "%s/%d", UPDATE_SELF_FD_DIR, fd);
}

int UPDATE_CopySelf(const char *pszTo, mode_t mode, const char **ppszWhy) {
    int copy = UPDATE_CopyFresh(UPDATE_SELF_EXE, pszTo, mode, ppszWhy);
    if (copy >= 0) {
        UPDATE_NoteMadeFile(pszTo, copy);
    }
    return copy;
}

int UPDATE_CopyFresh(const char *pszFrom, const char *pszTo, mode_t mode, const char **ppszWhy) {
    UPDATE_UniqueFd in(open(pszFrom, O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        *ppszWhy = std::strerror(errno);
        return -1;
    }
    errno = 0;
    UPDATE_UniqueFd out(UPDATE_CreateFresh(pszTo, O_WRONLY, mode));
    if (!out.Valid()) {
        // errno 0: the place could not be cleared, already reported.
        *ppszWhy = errno != 0 ? std::strerror(errno) : "the place cannot be cleared";
        return -1;
    }
    // A second, read-only descriptor of the very file written: no one can
    // put another file under it between the copy and the execution.
    char again[32];
    UPDATE_DescriptorPath(out.Get(), again, sizeof again);
    if (!CopyAll(in.Get(), out.Get())) {
        *ppszWhy = std::strerror(errno);
        (void)unlink(pszTo);
        return -1;
    }
    UPDATE_UniqueFd copy(open(again, O_RDONLY | O_CLOEXEC));
    if (!copy.Valid()) {
        *ppszWhy = std::strerror(errno);
        (void)unlink(pszTo);
        return -1;
    }
    if (out.Close() != 0) {
        *ppszWhy = std::strerror(errno);
        return -1;
    }
    return copy.Release();
}
