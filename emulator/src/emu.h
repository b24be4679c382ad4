// Small pieces shared by the emulator's guest programs: an owned file
// descriptor, the guest's fixed paths and the call record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// Fixed guest paths. /run/emu is a tmpfs of the emulator; the tool never
// touches it, so records survive the tool's clean-ups of /tmp and /var.
inline constexpr const char *kRunDir = "/run/emu";
inline constexpr const char *kCallDir = "/run/emu/calls";
inline constexpr const char *kFailDir = "/run/emu/fail";
inline constexpr const char *kFaultDir = "/run/emu/fault";
inline constexpr const char *kInitLog = "/run/emu/init.log";
inline constexpr const char *kResetFile = "/proc/rmc/test";

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    ~Fd();
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// CLOCK_MONOTONIC in nanoseconds: the clock the kernel module stamps resets with.
std::uint64_t MonotonicNs();

bool WriteAll(int fd, const void *data, std::size_t len);
bool ReadFile(const std::string &path, std::string &out);
bool WriteFile(const std::string &path, const std::string &data);
bool CopyFile(const std::string &from, const std::string &to);

// Parses an unsigned number with automatic base (0x.., 0.., decimal).
bool ParseNumber(const std::string &text, std::uint64_t &value);

// One program call, recorded under /run/emu/calls/NNNNN/ (program name, argv
// as NUL-terminated strings, start and end time, exit status, copies of given files).
class CallRecord {
public:
    CallRecord(const std::string &name, int argc, char **argv);
    // Keeps a copy of a file the program was given, as "file<N>".
    void KeepFile(const std::string &path);
    // Writes one line of what the program made of its call (its mode, the
    // blocks it skipped) as the file <what>, for the scenarios to check.
    void Note(const std::string &what, const std::string &text);
    // Writes the end time and the exit status and returns the status.
    int Finish(int status);

private:
    std::string dir_;
    int files_ = 0;
};

// A failure asked for by the scenario: /run/emu/fail/<name> holds a count of
// calls still to fail, or "always".
bool ShouldFail(const std::string &name);

// A deliberate fault of a stand-in, /run/emu/fault/<name>; empty when none.
// A request that begins with "once " is made by the next call only. After
// that, "on DEV " keeps it for the calls that write DEV (target): other calls
// neither see it nor use up a "once".
std::string FaultRequest(const std::string &name, const std::string &target = "");

}  // namespace emu
