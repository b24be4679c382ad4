// Throughput of each CRC-32/MPEG-2 path over a 256 MiB buffer, and of the
// tool's package check (UPDATE_CheckCrc) against GNU cksum, which uses the
// same polynomial, over one 256 MiB file in the page cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "package/crc.h"
#include "package/package_format.h"

namespace {

// A multiple of 8, which Buffer() relies on: it stores eight bytes per step without checking for a
// shorter tail.
constexpr size_t kSize = 256u << 20;

// Built on the first call and then shared by the benchmarks and by BenchFile. The fixed seed gives
// every run the same bytes, so results from separate runs can be compared.
const std::vector<uint8_t> &Buffer() {
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(kSize);
        std::mt19937_64 rng(1);
        for (size_t i = 0; i < kSize; i += 8) {
            uint64_t v = rng();
            for (size_t k = 0; k < 8; ++k) {
                b[i + k] = static_cast<uint8_t>(v >> (8 * k));
            }
        }
        return b;
    }();
    return buf;
}

// One 256 MiB package file for the check and for cksum, removed at exit.
class BenchFile {
public:
    BenchFile() {
        const char *dir = std::getenv("CRC_BENCH_DIR");
        path_ = std::string(dir ? dir : "/tmp") + "/crc-bench-XXXXXX";
        // mkstemp overwrites the six X characters in place, so path_ holds the real file name from
        // here on, for Path() and for the unlink in the destructor.
        int fd = mkstemp(path_.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::exit(1);
        }
        const auto &buf = Buffer();
        // write may take fewer bytes than asked, so the loop goes on from the count already
        // stored.
        for (size_t done = 0; done < buf.size();) {
            ssize_t n = write(fd, buf.data() + done, buf.size() - done);
            if (n <= 0) {
                std::perror("write");
                std::exit(1);
            }
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    ~BenchFile() { unlink(path_.c_str()); }
    const char *Path() const { return path_.c_str(); }

private:
    std::string path_;
};

// The file is written on the first call. Both users call this ahead of their timing loop, so
// creating it is not part of the measured time.
const BenchFile &File() {
    static const BenchFile file;
    return file;
}

void BM_CrcPath(benchmark::State &state) {
    auto path = static_cast<CRC_PATH_E>(state.range(0));
    if (!UPDATE_CrcPathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    state.SetLabel(UPDATE_CrcPathName(path));
    const auto &buf = Buffer();
    for (auto _ : state) {
        (void)_;
        // DoNotOptimize keeps the otherwise unused CRC alive, so the compiler cannot drop the call
        // being timed.
        benchmark::DoNotOptimize(UPDATE_CrcUpdatePath(path, buf.data(), buf.size(), 0xFFFFFFFFu));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

void BM_UpdateCheckCrc(benchmark::State &state) {
    const char *path = File().Path();
    state.SetLabel(std::string("UPDATE_CheckCrc, ") + UPDATE_CrcPathName(UPDATE_CrcActivePath()));
    for (auto _ : state) {
        (void)_;
        benchmark::DoNotOptimize(UPDATE_CheckCrc(0, path));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_GnuCksum(benchmark::State &state) {
    const char *path = File().Path();
    state.SetLabel("cksum");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char prog[] = "cksum";
    char *argv[] = {prog, const_cast<char *>(path), nullptr};
    for (auto _ : state) {
        (void)_;
        pid_t pid = 0;
        // posix_spawnp returns an error number rather than -1, so any non-zero result means that
        // no child was started.
        if (posix_spawnp(&pid, "cksum", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot run cksum");
            break;
        }
        int status = 0;
        // Waiting inside the loop makes one iteration cover the start of the process, its reading
        // and its exit.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("cksum failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

}  // namespace

// DenseRange includes its upper end, hence the minus one: CRC_PATH_COUNT itself is not a path.
BENCHMARK(BM_CrcPath)->DenseRange(CRC_PATH_TABLE, CRC_PATH_COUNT - 1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UpdateCheckCrc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// The work happens in a child process, whose CPU time is not charged to this one, so only wall
// time gives a meaningful rate.
BENCHMARK(BM_GnuCksum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
