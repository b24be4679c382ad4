// Payload CRC throughput of each implementation that this build and this
// processor (or emulator) can run, over one in-memory buffer.
//
//   crc_bench [MIB [ROUNDS]]     throughput table (default 32 MiB, 3 rounds, best kept)
//   crc_bench once PATH BYTES [PASSES]
//                                PASSES passes (default 1) of one path over one
//                                buffer: the instruction count of two passes
//                                less that of one is one pass alone
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "package/crc.h"

namespace {

// Returns null when the memory cannot be had, as the allocation does not throw; both callers test
// for that. The contents depend only on the length, so equal sizes give equal CRCs from run to
// run.
std::unique_ptr<uint8_t[]> Fill(size_t bytes) {
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bytes]);
    if (buf) {
        uint32_t x = 0x12345678u;
        for (size_t i = 0; i < bytes; ++i) {
            x = x * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of a generator modulo 2^32 repeat after
            // short periods.
            buf[i] = static_cast<uint8_t>(x >> 24);
        }
    }
    return buf;
}

// Returns 0 after printing the CRC, 1 when the buffer cannot be allocated and 2 when no path has
// the given name.
int Once(const char *name, size_t bytes, int passes) {
    for (int p = 0; p < CRC_PATH_COUNT; ++p) {
        CRC_PATH_E path = static_cast<CRC_PATH_E>(p);
        if (std::strcmp(UPDATE_CrcPathName(path), name) == 0) {
            std::unique_ptr<uint8_t[]> buf = Fill(bytes);
            if (!buf) {
                return 1;
            }
            uint32_t crc = 0xFFFFFFFFu;
            for (int i = 0; i < passes; ++i) {
                // Each pass starts from the CRC of the one before, so all passes feed the printed
                // value and none can be optimised away.
                crc = UPDATE_CrcUpdatePath(path, buf.get(), bytes, crc);
            }
            std::printf("%08x\n", crc);
            return 0;
        }
    }
    std::fprintf(stderr, "unknown path %s\n", name);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "once") == 0) {
        return Once(argv[2], std::strtoul(argv[3], nullptr, 0), argc == 5 ? std::atoi(argv[4]) : 1);
    }
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 32;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const size_t bytes = mib << 20;
    std::unique_ptr<uint8_t[]> buf = Fill(bytes);
    // At least one round is needed: with none, best would stay 0 and be used as a divisor below.
    if (!buf || rounds < 1) {
        return 1;
    }
    // The table path sets the value that the others must match. It runs untimed, before the first
    // measured round.
    const uint32_t reference = UPDATE_CrcUpdatePath(CRC_PATH_TABLE, buf.get(), bytes, 0xFFFFFFFFu);
    std::printf("buffer %zu MiB, best of %d rounds, active path %s\n", mib, rounds,
                UPDATE_CrcPathName(UPDATE_CrcActivePath()));
    int status = 0;
    for (int p = 0; p < CRC_PATH_COUNT; ++p) {
        CRC_PATH_E path = static_cast<CRC_PATH_E>(p);
        if (!UPDATE_CrcPathAvailable(path)) {
            std::printf("%-8s not available here\n", UPDATE_CrcPathName(path));
            // A path that cannot run is listed but leaves the exit status alone.
            continue;
        }
        double best = 0;
        uint32_t crc = 0;
        for (int r = 0; r < rounds; ++r) {
            auto start = std::chrono::steady_clock::now();
            crc = UPDATE_CrcUpdatePath(path, buf.get(), bytes, 0xFFFFFFFFu);
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            // best starts at 0, which no measured time would undercut, so the first round is taken
            // unconditionally.
            if (r == 0 || took.count() < best) {
                best = took.count();
            }
        }
        const bool same = crc == reference;
        // One mismatch makes the exit status 1 for good, while the remaining paths are still
        // measured.
        status |= same ? 0 : 1;
        // MB here means 10^6 bytes although the buffer is sized in MiB: 32 MiB is 33554432 bytes,
        // so 0.1 s prints as 335.5 MB/s.
        std::printf("%-8s %9.1f MB/s  crc %08x %s\n", UPDATE_CrcPathName(path), bytes / best / 1e6, crc,
                    same ? "= table" : "DIFFERS from table");
    }
    return status;
}
