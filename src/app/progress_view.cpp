#include "app/progress_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "app/app_paths.h"
#include "common/handles.h"
#include "common/progress.h"
#include "fetch/fetch_paths.h"
#include "fetch/http_download.h"
#include "package/package_format.h"
#include "package/version.h"

namespace {

// 200 ms in nanoseconds. It goes into tv_nsec with zero seconds, so it must stay below
// 1,000,000,000 or nanosleep rejects it.
constexpr long kPollNs = 200L * 1000 * 1000;
// Polls in a row that must find the lock free before the run counts as
// ended: the lock passes between processes only by inheritance, so one is
// enough; a second keeps a torn read of /proc/locks from ending the view.
constexpr int kEndPolls = 2;
// 0 to 100 are percentages, and 101 lies just outside that range as the failure mark, so one
// number in the progress file carries both progress and outcome.
constexpr int kRateInstalled = 100;
constexpr int kRateFailed = 101;

void Sleep() {
    timespec ts{0, kPollNs};
    // nanosleep writes the unslept time back into ts, so a signal resumes the wait instead of
    // shortening or restarting it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Does a single read of at most 255 bytes, so longer files are cut there. Missing, unreadable and
// empty files all come back as an empty string. O_NONBLOCK keeps the open from hanging if the path
// is a FIFO without a writer.
std::string ReadSmall(const char *path) {
    UPDATE_UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    char buf[256];
    ssize_t n = fd.Valid() ? ::read(fd.Get(), buf, sizeof buf - 1) : -1;
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Overall progress, -1 when there is no progress file (or no number in it).
int ReadRate() {
    std::string text = ReadSmall(UPDATE_RATE_FILE);
    int rate = -1;
    return std::sscanf(text.c_str(), "%d", &rate) == 1 ? rate : -1;
}

// The numbers count only while present is true; a partly matched text can leave stat set with
// present false.
struct Download {
    bool present = false;
    unsigned stat = 0;
    unsigned rate = 0;
};

Download ReadDownload() {
    Download d;
    std::string text = ReadSmall(UPDATE_DOWNLOAD_STAT_FILE);
    // The literal text must match the file's letter for letter, spelling included.
    // "Stat:0,DownladRate:40" gives stat 0 and rate 40; with either number missing, the result is
    // not 2 and the download counts as absent.
    d.present = std::sscanf(text.c_str(), "Stat:%u,DownladRate:%u", &d.stat, &d.rate) == 2;
    return d;
}

// Whether an update holds its lock, read from /proc/locks: taking the lock
// here, even for a moment, could refuse an update that starts then.
bool RunHoldsLock() {
    struct stat st {};
    if (::stat(UPDATE_LOCK_FILE, &st) != 0) {
        return false;
    }
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    UPDATE_UniqueFile locks(std::fopen("/proc/locks", "re"));
    char line[256];
    while (locks && std::fgets(line, sizeof line, locks.get()) != nullptr) {
        if (std::strstr(line, "FLOCK") != nullptr && std::strstr(line, want) != nullptr) {
            return true;
        }
    }
    return false;
}

// The progress file as it lies: whether it is there, which file, its size
// and its modification time to the nanosecond.
struct RateFile {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    [[nodiscard]] bool ChangedSince(const RateFile &before) const {
        if (!present) {
            return false;
        }
        return !before.present || dev != before.dev || ino != before.ino || size != before.size ||
               mtime.tv_sec != before.mtime.tv_sec || mtime.tv_nsec != before.mtime.tv_nsec;
    }
};

RateFile StatRate() {
    struct stat st {};
    RateFile f;
    if (::stat(UPDATE_RATE_FILE, &st) == 0) {
        f = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    return f;
}

const char *DownloadText(unsigned stat) {
    switch (stat) {
        case 0:
            return "downloading";
        case 1:
            return "download started";
        case 2:
            return "download failed: package too small";
        case 4:
            return "download failed";
        default:
            return "download status unknown";
    }
}

std::string RateText(int rate) {
    if (rate == kRateFailed) {
        return "failed (101)";
    }
    if (rate < 0) {
        return "no progress yet";
    }
    return std::to_string(rate) + "%";
}

void Draw(bool tty, int rate, const Download &d) {
    std::string line = "update: " + RateText(rate);
    // The range test keeps -1 and 101 out of the bar, where a negative count cast to size_t would
    // become huge. Integer division rounds down: 50 fills 15 of 30 cells and 99 fills 29, so a
    // full bar appears only at 100.
    if (rate >= 0 && rate <= kRateInstalled) {
        const int filled = rate * 30 / kRateInstalled;
        line = "update: [" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(30 - filled), '.') + "] " + RateText(rate);
    }
    if (d.present) {
        line += std::string(", ") + DownloadText(d.stat) + " " + std::to_string(d.rate) + "%";
    }
    // On a terminal the line returns to column one and is padded to 78 columns, so a shorter text
    // wipes out a longer one. It has no newline, hence the explicit flush.
    std::printf(tty ? "\r%-78s" : "%s\n", line.c_str());
    std::fflush(stdout);
}

int Once() {
    char pub[VERSION_TEXT_SIZE] = "Unknown";
    char newer[VERSION_TEXT_SIZE] = "Unknown";
    char inner[VERSION_TEXT_SIZE] = "Unknown";
    char date[BUILD_TEXT_SIZE] = "";
    char clock[BUILD_TEXT_SIZE] = "";
    (void)UPDATE_GetCurrentVersion(pub, newer, inner, date, clock);  // unreadable: shown as "Unknown"
    std::printf("Installed: PUB %s, NEW %s, INN %s, built %s %s\n", pub, newer, inner, date, clock);
    std::printf("Update running: %s\n", RunHoldsLock() ? "yes" : "no");
    const int rate = ReadRate();
    std::printf("Progress file: %s\n", rate < 0 ? "none" : RateText(rate).c_str());
    const Download d = ReadDownload();
    if (d.present) {
        std::printf("Download: %s, %u%%\n", DownloadText(d.stat), d.rate);
    }
    std::string record = ReadSmall(UPDATE_RECORD_FILE);
    std::printf("Last update record:%s", record.empty() ? " none\n" : "\n");
    for (size_t start = 0; start < record.size();) {
        size_t end = record.find('\n', start);
        end = end == std::string::npos ? record.size() : end;
        std::printf("  %s\n", record.substr(start, end - start).c_str());
        start = end + 1;
    }
    UPDATE_UniqueFd pkg(::open(UPDATE_PACKAGE_FILE, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    char head[PACKET_HEAD_TEXT_SIZE] = {};
    if (pkg.Valid() && ::fstat(pkg.Get(), &st) == 0 && ::pread(pkg.Get(), head, sizeof head, 0) >= 0) {
        UPDATE_HEAD_TOKENS_S tokens{};
        UPDATE_ParseHead(head, &tokens);
        std::string text = std::string(tokens.szPub) + " (inner " + tokens.szInner + ")";
        for (char &c : text) {
            c = (c < 0x20 || c >= 0x7f) ? '?' : c;
        }
        std::printf("Package left: %s, %lld bytes, version %s\n", UPDATE_PACKAGE_FILE,
                    static_cast<long long>(st.st_size), text.c_str());
        // Only the tool's own download, untouched since, stands in for a fetch.
        std::string url = UPDATE_HttpHeldDownload();
        for (char &c : url) {
            c = (c < 0x20 || c >= 0x7f) ? '?' : c;
        }
        if (!url.empty()) {
            std::printf("  the download of %s: the next -mycloud run of that URL uses it without fetching\n",
                        url.c_str());
        } else {
            std::printf("  not a download of this tool's: the next -mycloud run fetches anew\n");
        }
    } else {
        std::printf("Package left: none\n");
    }
    return 0;
}

}  // namespace

bool UPDATE_IsProgressView(const char *pszArgv0) {
    const char *name = pszArgv0 != nullptr ? std::strrchr(pszArgv0, '/') : nullptr;
    name = name != nullptr ? name + 1 : pszArgv0;
    return name != nullptr && std::strcmp(name, UPDATE_PROGRESS_NAME) == 0;
}

int UPDATE_ProgressView(int argc, char **argv) {
    // pidof counts a process by its executable's name too: a view started
    // through a symbolic link to the tool would count as a second update and
    // make every update refuse to run while it waits.
    char exe[512] = {};
    ssize_t n = ::readlink(UPDATE_SELF_EXE, exe, sizeof exe - 1);
    if (n <= 0 || !UPDATE_IsProgressView(exe)) {
        std::fprintf(stderr,
                     "update-progress: started through a symbolic link to %s; an update would count it as "
                     "another update and refuse to run: make update-progress a hard link or a copy\n",
                     n > 0 ? exe : "the tool");
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--once") == 0) {
        return Once();
    }
    if (argc != 1) {
        // Asked for, the help goes to standard output with status 0; any
        // other line is a usage error.
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fprintf(help ? stdout : stderr,
                     "Usage: update-progress [--once]\n"
                     "Waits for an update to run, shows its progress until it ends and how it ended\n"
                     "(exit status 0 installed, 1 failed, 2 ended otherwise); --once prints the\n"
                     "installed versions, the last update record and a package left in /tmp.\n");
        return help ? 0 : 1;
    }
    const bool tty = ::isatty(STDOUT_FILENO) == 1;
    const RateFile before = StatRate();
    std::printf("update-progress: waiting for an update to run\n");
    std::fflush(stdout);
    // A run is under way once it holds its lock, or once the progress file
    // changes after the view started: a file written before, in the same
    // second too, is no sign of a run.
    while (!RunHoldsLock() && !StatRate().ChangedSince(before)) {
        Sleep();
    }
    std::printf("update-progress: an update is running\n");
    int shown = -2;
    Download last;
    int rate = -1;
    for (int free = 0; free < kEndPolls;) {
        rate = ReadRate();
        const Download d = ReadDownload();
        if (rate != shown || d.present != last.present || d.stat != last.stat || d.rate != last.rate) {
            Draw(tty, rate, d);
            shown = rate;
            last = d;
        }
        free = RunHoldsLock() ? 0 : free + 1;
        Sleep();
    }
    rate = ReadRate();
    if (tty) {
        std::printf("\n");
    }
    if (rate == kRateInstalled) {
        std::printf("update-progress: the update ended: installed (100)\n");
        return 0;
    }
    if (rate == kRateFailed) {
        std::printf("update-progress: the update ended: failed (101)\n");
        return 1;
    }
    std::printf("update-progress: the update ended at %s (a check, or stopped)\n", RateText(rate).c_str());
    return 2;
}
