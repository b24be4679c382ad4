// A private root for running the installation inside a unit test: the test
// process forks, the child takes new mount and pid namespaces and forks the
// process that runs the work as process 1 of that namespace. Its /tmp, /var,
// /dev and /usr/sbin are private tmpfs, its /proc is the namespace's own with
// a kernel command line the test chooses, and recording stand-ins answer for
// the programs the flash writer runs. Nothing it writes, kills or signals
// reaches the machine the tests run on.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "common/fresh_file.h"
#include "test_files.h"

// Where the stand-ins keep their record: one line per call, program name
// and arguments.
inline constexpr const char *SANDBOX_CALLS = "/tmp/standin/calls";

namespace sandbox_detail {

// Shared by the stand-ins: erased flash reads as 0xFF, a device is one of the
// regular files placed as /dev/mtdN, numbers are plain decimals.
inline constexpr const char *kPrelude = R"SH(#!/bin/sh
export LC_ALL=C
me=${0##*/}
if [ $# -gt 0 ]; then printf '%s %s\n' "$me" "$*"; else printf '%s\n' "$me"; fi >> /tmp/standin/calls
refuse() { echo "$me: $*" >&2; exit 1; }
num() { case $1 in ''|*[!0-9]*) refuse "not a decimal number: '$1'";; esac; }
part() { case $1 in /dev/mtd[0-9]|/dev/mtd[0-9][0-9]) [ -f "$1" ] || refuse "no device $1";; *) refuse "not an MTD device: $1";; esac; }
size() { stat -c %s "$1"; }
ff() { head -c "$3" /dev/zero | tr '\000' '\377' | dd of="$1" bs=65536 seek="$2" oflag=seek_bytes conv=notrunc status=none; }
erased() { [ "$(dd if="$1" bs=65536 skip="$2" count="$3" iflag=skip_bytes,count_bytes status=none | tr -d '\377' | wc -c)" -eq 0 ]; }
copy() { dd if="$1" of="$4" bs=65536 skip="$2" count="$3" seek="$5" iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc status=none; }
# nandwrite's part: pages are programmed only where erased, within the device.
nand() {
  num "$2"; num "$3"; part "$4"; [ -f "$1" ] || refuse "no image file $1"
  [ "$3" -le "$(size "$4")" ] || refuse "image of $3 bytes exceeds $4"
  pages=$(( ($3 + 2047) / 2048 * 2048 ))
  [ "$pages" -le "$(size "$4")" ] || pages=$3
  erased "$4" 0 "$pages" || refuse "$4 is not erased where the image goes"
  # A test may ask for one short write that still exits 0.
  n=$3
  if [ -f /tmp/standin/short-once ]; then rm -f /tmp/standin/short-once; n=$(( $3 / 2 )); fi
  copy "$1" "$2" "$n" "$4" 0
}
)SH";

// The tool copy in RAM, as the flash writer runs its two applets.
inline constexpr const char *kBusybox = R"SH(
case $1 in
flash_eraseall)
  [ $# -eq 2 ] || refuse "usage: flash_eraseall device"
  part "$2"; ff "$2" 0 "$(size "$2")" ;;
flashcp)
  [ $# -eq 9 ] && [ "$2" = -g ] && [ "$4" = -l ] && [ "$6" = -o ] || refuse "usage: flashcp -g off -l len -o at file device"
  num "$3"; num "$5"; num "$7"; part "$9"; [ -f "$8" ] || refuse "no image file $8"
  es=${MTD_ERASESIZE:?}
  from=$(( $7 / es * es )); to=$(( ($7 + $5 + es - 1) / es * es ))
  [ "$to" -le "$(size "$9")" ] || refuse "image reaches past the end of $9"
  ff "$9" "$from" $(( to - from )); copy "$8" "$3" "$5" "$9" "$7" ;;
*) refuse "no applet $1" ;;
esac
)SH";

inline constexpr const char *kNandwrite = R"SH(
[ $# -eq 8 ] && [ "$3" = -g ] && [ "$5" = -l ] && [ "$7" = -m ] || refuse "usage: nandwrite -p|-o device -g off -l len -m file"
case $1 in -p|-o) ;; *) refuse "unknown mode $1" ;; esac
nand "$8" "$4" "$6" "$2"
)SH";

// The boot-loader writer knows its partition itself.
inline constexpr const char *kNandwriteMboot = R"SH(
[ $# -eq 6 ] && [ "$1" = -g ] && [ "$3" = -l ] && [ "$5" = -m ] || refuse "usage: nandwrite_mboot -g off -l len -m file"
nand "$6" "$2" "$4" /dev/mtd1
)SH";

// The eMMC writer puts the file range into the whole card at the flash
// offset; "ext4" marks a file-system partition. Numbers are hexadecimal.
inline constexpr const char *kMmcwrite = R"SH(
file=$1
[ $# -ge 1 ] && shift
[ "$1" = ext4 ] && shift
[ $# -eq 4 ] || refuse "usage: mmcwrite file [ext4] offset length flashoffset partsize"
for n in "$@"; do case $n in 0x*) ;; *) refuse "not a hexadecimal number: '$n'" ;; esac; done
[ -f "$file" ] || refuse "no image file $file"
[ $(($2)) -le $(($4)) ] || refuse "image larger than the partition"
[ $(($3 + $2)) -le "$(size /dev/mmcblk0)" ] || refuse "image reaches past the end of the card"
copy "$file" $(($1)) $(($2)) /dev/mmcblk0 $(($3))
)SH";

inline constexpr const char *kRecordOnly = "exit 0\n";

inline bool Put(const std::string &path, const std::string &text, mode_t mode) {
    TEST_WriteFile(path, text);
    return chmod(path.c_str(), mode) == 0 && TEST_ReadFile(path) == text;
}

inline void Send(int fd, const std::string &tag, const std::string &text) {
    std::string msg = tag + " " + std::to_string(text.size()) + "\n" + text;
    size_t done = 0;
    while (done < msg.size()) {
        ssize_t put = write(fd, msg.data() + done, msg.size() - done);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<size_t>(put);
    }
}

inline std::string Failure(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Builds the private root; "" when done, else what failed.
inline std::string MakeRoot(const std::string &cmdline) {
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        return Failure("tmpfs on /tmp");
    }
    // The few real nodes the programs need come through a view of the old /dev.
    if (mkdir("/tmp/.hostdev", 0700) != 0 || mount("/dev", "/tmp/.hostdev", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return Failure("view of /dev");
    }
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) {
        return Failure("tmpfs on /dev");
    }
    for (const char *node : {"null", "zero"}) {
        std::string at = std::string("/dev/") + node;
        TEST_WriteFile(at, "");
        if (mount((std::string("/tmp/.hostdev/") + node).c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return Failure("bind of a /dev node");
        }
    }
    if (umount2("/tmp/.hostdev", MNT_DETACH) != 0 || rmdir("/tmp/.hostdev") != 0) {
        return Failure("view of /dev");
    }
    for (const char *dir : {"/var", "/usr/sbin"}) {
        if (mount("tmpfs", dir, "tmpfs", 0, "mode=755") != 0) {
            return Failure("tmpfs on /var or /usr/sbin");
        }
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return Failure("/proc");
    }
    TEST_WriteFile("/tmp/.cmdline", cmdline + "\n");
    if (mount("/tmp/.cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr) != 0) {
        return Failure("/proc/cmdline");
    }
    // The kernel's settings are the machine's own, namespace or not.
    TEST_WriteFile("/tmp/.drop_caches", "");
    if (mount("/tmp/.drop_caches", "/proc/sys/vm/drop_caches", nullptr, MS_BIND, nullptr) != 0) {
        return Failure("/proc/sys/vm/drop_caches");
    }

    if (mkdir("/tmp/standin", 0755) != 0 || mkdir("/tmp/standin/bin", 0755) != 0 || mkdir("/var/cmdtmp", 0755) != 0) {
        return Failure("stand-in directories");
    }
    TEST_WriteFile(SANDBOX_CALLS, "");
    const std::string prelude = kPrelude;
    bool ok = Put("/tmp/busybox", prelude + kBusybox, 0755) && Put("/usr/sbin/nandwrite", prelude + kNandwrite, 0755) &&
              Put("/usr/sbin/nandwrite_mboot", prelude + kNandwriteMboot, 0755) &&
              Put("/var/cmdtmp/mmcwrite", prelude + kMmcwrite, 0755) &&
              Put("/tmp/standin/bin/mount", prelude + kRecordOnly, 0755) &&
              Put("/tmp/standin/bin/sync", prelude + kRecordOnly, 0755) &&
              // Stopping the garbage collectors depends on the machine's /proc/mtd: not recorded.
              Put("/tmp/standin/bin/killall", "#!/bin/sh\nexit 0\n", 0755);
    if (!ok) {
        return Failure("stand-ins");
    }
    // The stand-in is the tool copy that this run made (the flash writer
    // runs /tmp/busybox only as that file).
    int tool = open("/tmp/busybox", O_RDONLY | O_CLOEXEC);
    if (tool < 0) {
        return Failure("stand-in tool copy");
    }
    UPDATE_NoteMadeFile("/tmp/busybox", tool);
    close(tool);
    setenv("PATH", "/tmp/standin/bin:/usr/bin:/bin", 1);
    return "";
}

// Process 1 of the namespace: builds the root, runs the work with its
// console in a file, sends the report.
[[noreturn]] inline void RunInside(int fd, const std::string &cmdline, const std::function<std::string()> &work) {
    std::string failed = MakeRoot(cmdline);
    if (!failed.empty()) {
        Send(fd, "skip", "private root not available: " + failed);
        _exit(0);
    }
    std::fflush(nullptr);
    int console = open("/tmp/console", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (console >= 0) {
        dup2(console, STDOUT_FILENO);
        dup2(console, STDERR_FILENO);
        close(console);
    }
    std::string report = work();
    std::fflush(nullptr);
    Send(fd, "report", report);
    _exit(0);
}

// The child: new namespaces, then process 1 in them, killed when it
// outlives the limit. The console goes back however process 1 ended (a
// sanitizer's report is in it), from the mounts the namespace keeps.
[[noreturn]] inline void RunChild(int fd, const std::string &cmdline, const std::function<std::string()> &work,
                                  std::chrono::seconds limit) {
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        Send(fd, "skip", Failure("mount and pid namespaces not available (unshare)"));
        _exit(0);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Send(fd, "skip", Failure("mounts cannot be made private"));
        _exit(0);
    }
    pid_t inner = fork();
    if (inner < 0) {
        Send(fd, "skip", Failure("fork into the pid namespace"));
        _exit(0);
    }
    if (inner == 0) {
        RunInside(fd, cmdline, work);
    }
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    int code = -1;
    while (code < 0 && waitpid(inner, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(inner, SIGKILL);  // the namespace goes with its process 1
            waitpid(inner, &status, 0);
            code = 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (code < 0) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    }
    Send(fd, "console", TEST_ReadFile("/tmp/console"));
    _exit(code);
}

}  // namespace sandbox_detail

struct SANDBOX_RESULT_S {
    std::string skip;      // why the private root could not be made ("" when it ran)
    std::string report;    // what the work returned
    std::string console;   // what was printed meanwhile
    int childStatus = -1;  // 0 when the child ended normally (3: killed at the limit)
};

// Runs work in the private root; the kernel command line its /proc shows is
// cmdline. Needs root; skips (with the reason) where namespaces or mounts are
// not available.
inline SANDBOX_RESULT_S SANDBOX_Run(const std::string &cmdline, const std::function<std::string()> &work,
                                    std::chrono::seconds limit) {
    SANDBOX_RESULT_S result;
    if (geteuid() != 0) {
        result.skip = "needs root for its private mount and pid namespaces";
        return result;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.skip = sandbox_detail::Failure("pipe");
        return result;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        sandbox_detail::RunChild(fds[1], cmdline, work, limit);
    }
    close(fds[1]);
    std::string all;
    char buf[65536];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        all.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.childStatus = WEXITSTATUS(status);
    }
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < all.size()) {
        size_t blank = all.find(' ', at);
        size_t eol = all.find('\n', at);
        if (blank == std::string::npos || eol == std::string::npos || blank > eol) {
            break;
        }
        size_t len = std::strtoul(all.c_str() + blank + 1, nullptr, 10);
        fields[all.substr(at, blank - at)] = all.substr(eol + 1, len);
        at = eol + 1 + len;
    }
    result.skip = fields["skip"];
    result.report = fields["report"];
    result.console = fields["console"];
    return result;
}
