/*
 * Gives the guest programs shared file helpers and the means by which a scenario watches and
 * steers them. Whole-file reads and copies go through one chunk loop that hands the data to a
 * callback, and writes go through a loop that completes partial writes. A call record claims a
 * numbered directory when it is constructed, gathers files and notes there, and is closed with the
 * exit status. Requests to fail or misbehave travel the other way, as small files that the
 * scenario leaves and that are counted down or removed here.
 */
#include "emu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace emu {

Fd &Fd::operator=(Fd &&other) noexcept {
    if (this != &other) {
        // The old descriptor must be closed before it is overwritten, or nothing would be left to
        // close it. release() then leaves other at -1, so its destructor closes nothing.
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

bool WriteAll(int fd, const void *data, std::size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // write may accept only part of the data: of 100 bytes it may take 60, and the next turn
        // offers the remaining 40.
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Reads the descriptor to its end, handing each chunk to the sink.
template <typename Sink>
bool ReadChunks(int fd, Sink sink) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!sink(buf, static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

}  // namespace

bool ReadFile(const std::string &path, std::string &out) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        return false;
    }
    out.clear();
    return ReadChunks(fd.get(), [&out](const char *data, std::size_t n) {
        out.append(data, n);
        return true;
    });
}

bool WriteFile(const std::string &path, const std::string &data) {
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd.ok() && WriteAll(fd.get(), data.data(), data.size());
}

bool CopyFile(const std::string &from, const std::string &to) {
    Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) {
        return false;
    }
    Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return out.ok() &&
           ReadChunks(in.get(), [&out](const char *data, std::size_t n) { return WriteAll(out.get(), data, n); });
}

bool ParseNumber(const std::string &text, std::uint64_t &value) {
    // strtoull accepts a minus sign and wraps, so "-1" would become the largest 64-bit value.
    if (text.empty() || text[0] == '-') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // end must have reached the terminator: "12x" stops at the x and is refused, and value keeps
    // what it held.
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return false;
    }
    value = v;
    return true;
}

CallRecord::CallRecord(const std::string &name, int argc, char **argv) {
    mkdir(kRunDir, 0755);
    mkdir(kCallDir, 0755);
    // The first free sequence number; mkdir is atomic, so concurrent calls
    // each get their own directory.
    for (int seq = 1; seq < 100000; ++seq) {
        char dir[64];
        std::snprintf(dir, sizeof dir, "%s/%05d", kCallDir, seq);
        if (mkdir(dir, 0755) == 0) {
            dir_ = dir;
            break;
        }
        // Only a number already taken is worth another try. After a different error dir_ stays
        // empty, which makes KeepFile and Note do nothing and Finish only return its status.
        if (errno != EEXIST) {
            return;
        }
    }
    if (dir_.empty()) {
        return;
    }
    std::string args;
    for (int i = 0; i < argc; ++i) {
        args.append(argv[i]);
        args.push_back('\0');
    }
    WriteFile(dir_ + "/name", name);
    WriteFile(dir_ + "/argv", args);
    WriteFile(dir_ + "/time", std::to_string(MonotonicNs()) + "\n");
}

void CallRecord::KeepFile(const std::string &path) {
    if (dir_.empty()) {
        return;
    }
    std::string base = dir_ + "/file" + std::to_string(files_++);
    WriteFile(base + ".path", path + "\n");
    CopyFile(path, base);
}

void CallRecord::Note(const std::string &what, const std::string &text) {
    if (!dir_.empty()) {
        WriteFile(dir_ + "/" + what, text + "\n");
    }
}

int CallRecord::Finish(int status) {
    if (!dir_.empty()) {
        // The end as well as the start, so that a scenario can time the
        // tool's own pauses between two calls apart from the calls.
        WriteFile(dir_ + "/end_time", std::to_string(MonotonicNs()) + "\n");
        WriteFile(dir_ + "/status", std::to_string(status) + "\n");
    }
    return status;
}

bool ShouldFail(const std::string &name) {
    std::string path = std::string(kFailDir) + "/" + name;
    std::string text;
    if (!ReadFile(path, text)) {
        return false;
    }
    // The count is written back with a newline, which ParseNumber would refuse.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text == "always") {
        return true;
    }
    std::uint64_t left = 0;
    if (!ParseNumber(text, left) || left == 0) {
        return false;
    }
    // A count of 2 fails two calls, leaving 1 and then 0; at 0 calls go through and the file
    // stays.
    WriteFile(path, std::to_string(left - 1) + "\n");
    return true;
}

std::string FaultRequest(const std::string &name, const std::string &target) {
    std::string path = std::string(kFaultDir) + "/" + name;
    std::string text;
    if (!ReadFile(path, text)) {
        return {};
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const bool once = text.rfind("once ", 0) == 0;
    if (once) {
        text.erase(0, 5);
    }
    // For "on /dev/mtd3 flip-byte 10" the space is found at 12, the target is the 9 characters
    // from 3, and "flip-byte 10" is left to return.
    if (text.rfind("on ", 0) == 0) {
        std::size_t end = text.find(' ', 3);
        if (text.substr(3, end == std::string::npos ? std::string::npos : end - 3) != target) {
            return {};
        }
        text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
    // Removed only after the target matched, so a call for another device leaves the request
    // waiting.
    if (once) {
        unlink(path.c_str());
    }
    return text;
}

}  // namespace emu
