// A simulated MTD driver behind the MTD layer, and small file helpers for
// the flash tests. The simulated driver answers what real kernels rarely
// give on demand: no bad-block support, failing erases, no MTD at all.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flash/mtd.h"

class SimMtd : public MTD_DEVICE_OPS {
public:
    mtd_info_user info{};
    bool notMtd = false;             // MEMGETINFO fails with ENOTTY
    bool noBadBlockSupport = false;  // MEMGETBADBLOCK fails with EOPNOTSUPP
    int badBlockErrno = 0;           // MEMGETBADBLOCK fails with this error
    std::set<int64_t> badBlocks;
    int failEraseCall = 0;  // the n-th erase (from 1) fails with EIO
    int nvramErrno = 0;
    // Spare areas: the free bytes of each page (automatic placement), page
    // after page from the device's start; pages past the vector read erased.
    uint32_t oobFree = 0;
    std::vector<unsigned char> oob;
    int oobErrno = 0;  // the layout query and the OOB read fail with this error

    std::vector<std::pair<uint32_t, uint32_t>> erases;
    int badBlockQueries = 0;
    std::vector<NVRAM_ITEM_S> nvramSets;

    SimMtd() { previous_ = MTD_SetOps(this); }
    ~SimMtd() override { MTD_SetOps(previous_); }
    SimMtd(const SimMtd &) = delete;
    SimMtd &operator=(const SimMtd &) = delete;

    void Geometry(uint8_t type, uint32_t size, uint32_t erasesize) {
        info.type = type;
        info.size = size;
        info.erasesize = erasesize;
        info.writesize = type == MTD_NANDFLASH ? 2048 : 1;
    }

    int GetInfo(int, mtd_info_user *pstInfo) override {
        if (notMtd) {
            errno = ENOTTY;
            return -1;
        }
        *pstInfo = info;
        return 0;
    }
    // Like the kernel: whole blocks inside the device only. On a regular
    // file the erased range reads back as 0xFF.
    int Erase(int fd, uint32_t start, uint32_t length) override {
        if (info.erasesize == 0 || start % info.erasesize != 0 || length % info.erasesize != 0 ||
            uint64_t{start} + length > info.size) {
            errno = EINVAL;
            return -1;
        }
        if (static_cast<int>(erases.size()) + 1 == failEraseCall) {
            errno = EIO;
            return -1;
        }
        erases.emplace_back(start, length);
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            std::vector<unsigned char> ff(length, 0xFF);
            if (pwrite(fd, ff.data(), ff.size(), start) != static_cast<ssize_t>(ff.size())) {
                errno = EIO;
                return -1;
            }
        }
        return 0;
    }
    int GetBadBlock(int, int64_t offset) override {
        ++badBlockQueries;
        if (noBadBlockSupport) {
            errno = EOPNOTSUPP;
            return -1;
        }
        if (badBlockErrno != 0) {
            errno = badBlockErrno;
            return -1;
        }
        return badBlocks.count(offset) != 0 ? 1 : 0;
    }
    int Unlock(int, uint32_t, uint32_t) override { return 0; }
    int SetNvram(int, const NVRAM_ITEM_S *pstItem) override {
        if (nvramErrno != 0) {
            errno = nvramErrno;
            return -1;
        }
        nvramSets.push_back(*pstItem);
        return 0;
    }

    int GetOobFree(int, uint32_t *pulFree) override {
        if (oobErrno != 0) {
            errno = oobErrno;
            return -1;
        }
        *pulFree = oobFree;
        return 0;
    }
    long ReadOob(int, uint64_t offset, unsigned char *pucBuf, uint32_t length) override {
        if (oobErrno != 0 || info.writesize == 0 || offset % info.writesize != 0 || offset >= info.size) {
            errno = oobErrno != 0 ? oobErrno : EINVAL;
            return -1;
        }
        const uint64_t at = offset / info.writesize * oobFree;
        const uint64_t n = std::min<uint64_t>(length, uint64_t{info.size} / info.writesize * oobFree - at);
        for (uint64_t i = 0; i < n; ++i) {
            pucBuf[i] = at + i < oob.size() ? oob[at + i] : 0xFF;
        }
        return static_cast<long>(n);
    }

private:
    MTD_DEVICE_OPS *previous_;
};

// A scratch directory removed with its files at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/update-flash-XXXXXX";
        char *made = mkdtemp(tmpl);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~ScratchDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::perror("rm");
        }
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<unsigned char> PatternBytes(size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}

inline bool WriteBytes(const std::string &path, const std::vector<unsigned char> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // An empty vector's data() may be null, which fwrite must not get.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::vector<unsigned char> ReadBytes(const std::string &path) {
    std::vector<unsigned char> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return bytes;
    }
    unsigned char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + got);
    }
    std::fclose(f);
    return bytes;
}

// Output streams an applet writes to, read back as text.
class Streams {
public:
    Streams() : out_(std::tmpfile()), err_(std::tmpfile()) {}
    ~Streams() {
        if (out_ != nullptr)
            std::fclose(out_);
        if (err_ != nullptr)
            std::fclose(err_);
    }
    Streams(const Streams &) = delete;
    Streams &operator=(const Streams &) = delete;
    FILE *out() { return out_; }
    FILE *err() { return err_; }
    std::string Out() { return Text(out_); }
    std::string Err() { return Text(err_); }

private:
    static std::string Text(FILE *f) {
        std::fflush(f);
        std::rewind(f);
        std::string text;
        char buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
            text.append(buf, got);
        }
        return text;
    }
    FILE *out_;
    FILE *err_;
};

// Runs an applet's work on an argument list given as strings.
template <typename Applet>
int RunApplet(Applet applet, std::vector<std::string> args, Streams &io) {
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return applet(static_cast<int>(args.size()), argv.data(), io.out(), io.err());
}
