// Owners for the descriptors and streams of the fetch code.
#pragma once

#include <unistd.h>
#include <cstdio>

class UPDATE_Fd {
public:
    explicit UPDATE_Fd(int fd) : fd_(fd) {}
    ~UPDATE_Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    UPDATE_Fd(const UPDATE_Fd &) = delete;
    UPDATE_Fd &operator=(const UPDATE_Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct UPDATE_FileCloser {
    void operator()(FILE *f) const { (void)std::fclose(f); }
};
