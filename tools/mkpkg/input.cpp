/*
 * Gives the package readers a path they can open again and again, whatever kind of input the user
 * named. MKPKG_Input passes a regular file through by name and copies standard input or a pipe
 * once into an unlinked temporary file, which it reaches through /proc/self/fd. Such a path is
 * good only while the object lives, because its destructor closes the copy. MKPKG_DigestOf shows
 * the whole cycle: open, read by path, drop.
 */
#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kChunk = 64 * 1024;

std::string Why(const char *what, const std::string &name, int err) {
    return std::string(what) + " " + name + ": " + std::strerror(err);
}

const char *Shown(const std::string &name) {
    return name == "-" ? "standard input" : name.c_str();
}

}  // namespace

std::string MKPKG_OpenError(const std::string &path) {
    UPDATE_UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        return Why("cannot open", path, errno);
    }
    // A directory opens read-only without error, so it is caught here and given the error number
    // itself.
    if (S_ISDIR(st.st_mode)) {
        return Why("cannot read", path, EISDIR);
    }
    return "";
}

// The caller owns the descriptor; the name is removed at once, so the file vanishes when its last
// descriptor closes.
int MKPKG_TempFile(std::string *pErr) {
    const char *dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/mkpkg.XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *pErr = Why("cannot make a temporary file in", pattern.substr(0, pattern.rfind('/')), errno);
        return -1;
    }
    (void)::unlink(pattern.c_str());
    return fd;
}

bool MKPKG_CopyAll(int from, const std::string &fromName, int to, const std::string &toName, std::string *pErr) {
    UPDATE_UniqueBuffer buf(static_cast<unsigned char *>(std::malloc(kChunk)));
    if (!buf) {
        *pErr = "out of memory";
        return false;
    }
    for (;;) {
        ssize_t n = UPDATE_ReadRetry(from, buf.get(), kChunk);
        if (n < 0) {
            *pErr = Why("cannot read", fromName, errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!UPDATE_WriteAll(to, buf.get(), static_cast<size_t>(n))) {
            *pErr = Why("cannot write", toName, errno);
            return false;
        }
    }
}

MKPKG_Input::~MKPKG_Input() {
    if (copyFd_ >= 0) {
        ::close(copyFd_);
    }
}

bool MKPKG_Input::Open(const std::string &name, std::string *pErr) {
    stdin_ = name == "-";
    // One open only: a named pipe opened twice loses what its writer wrote
    // once both ends have closed.
    UPDATE_UniqueFd own(stdin_ ? -1 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    // Standard input stays outside own, so returning does not close it.
    const int from = stdin_ ? STDIN_FILENO : own.Get();
    struct stat st {};
    if (from < 0 || ::fstat(from, &st) != 0) {
        *pErr = Why("cannot open", Shown(name), errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *pErr = Why("cannot read", Shown(name), EISDIR);
        return false;
    }
    // A regular file on standard input is copied as well, since it has no name to open.
    if (!stdin_ && S_ISREG(st.st_mode)) {
        path_ = name;
        return true;
    }
    // A pipe is read once; the readers read a package several times, by name.
    std::string err;
    UPDATE_UniqueFd copy(MKPKG_TempFile(&err));
    if (!copy.Valid()) {
        *pErr = err;
        return false;
    }
    if (!MKPKG_CopyAll(from, Shown(name), copy.Get(), "a temporary file", pErr)) {
        return false;
    }
    // Ownership moves to the object only now; earlier failures let copy close the file.
    copyFd_ = copy.Release();
    // Opening this path starts at offset 0, though the copying left the descriptor at its end. It
    // names this process's own descriptor table, so another process cannot use it.
    path_ = "/proc/self/fd/" + std::to_string(copyFd_);
    return true;
}

bool MKPKG_DigestOf(const std::string &name, uint8_t (&digest)[UPDATE_SHA256_SIZE], std::string *pErr) {
    MKPKG_Input input;
    if (!input.Open(name, pErr)) {
        return false;
    }
    if (!UPDATE_HashFile(input.Path().c_str(), digest)) {
        *pErr = Why("cannot read", Shown(name), errno);
        return false;
    }
    return true;
}
