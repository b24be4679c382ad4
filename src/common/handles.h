// Owners of descriptors, streams, pipes, directory streams and heap blocks,
// one type for each kind of handle, so every way out of a routine closes
// them once.
#pragma once

#include <dirent.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

class UPDATE_UniqueFd {
public:
    explicit UPDATE_UniqueFd(int fd = -1) : fd_(fd) {}
    ~UPDATE_UniqueFd() { Reset(); }
    UPDATE_UniqueFd(const UPDATE_UniqueFd &) = delete;
    UPDATE_UniqueFd &operator=(const UPDATE_UniqueFd &) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now; the result of close(), which reports late write errors.
    int Close() {
        int rc = (fd_ >= 0) ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }
    // Gives the descriptor up without closing it.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

struct UPDATE_FileCloser {
    void operator()(FILE *f) const { (void)std::fclose(f); }
};
struct UPDATE_PipeCloser {
    void operator()(FILE *f) const { (void)::pclose(f); }
};
struct UPDATE_DirCloser {
    void operator()(DIR *d) const { (void)::closedir(d); }
};
struct UPDATE_HeapFree {
    void operator()(void *p) const { std::free(p); }
};
using UPDATE_UniqueFile = std::unique_ptr<FILE, UPDATE_FileCloser>;
using UPDATE_UniquePipe = std::unique_ptr<FILE, UPDATE_PipeCloser>;
using UPDATE_UniqueDir = std::unique_ptr<DIR, UPDATE_DirCloser>;
using UPDATE_UniqueBuffer = std::unique_ptr<unsigned char[], UPDATE_HeapFree>;

// read() and write() that go on after a signal interrupted them.
inline ssize_t UPDATE_ReadRetry(int fd, void *buf, size_t len) {
    ssize_t n;
    do {
        n = ::read(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

inline ssize_t UPDATE_WriteRetry(int fd, const void *buf, size_t len) {
    ssize_t n;
    do {
        n = ::write(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Reads until len bytes arrived or the input ended, going on after
// interruptions. The byte count, or -1 when a read failed.
inline ssize_t UPDATE_ReadFull(int fd, void *buf, size_t len) {
    auto *at = static_cast<unsigned char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t got = UPDATE_ReadRetry(fd, at + done, len - done);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Writes until len bytes went out, going on after partial writes and
// interruptions. The byte count written before an error or a write that made
// no progress, or -1 when the first write failed.
inline ssize_t UPDATE_WriteFull(int fd, const void *buf, size_t len) {
    const auto *at = static_cast<const unsigned char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t put = UPDATE_WriteRetry(fd, at + done, len - done);
        if (put < 0) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        if (put == 0) {
            break;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

// True when all of len went out.
inline bool UPDATE_WriteAll(int fd, const void *buf, size_t len) {
    return UPDATE_WriteFull(fd, buf, len) == static_cast<ssize_t>(len);
}
