// Built for ARM by a cross compiler and run under user-mode QEMU: the PMULL
// path (and the portable one) against the table step, on a processor with the
// crypto extension and on one without it.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "package/crc.h"

int main(int argc, char **argv) {
    bool expectPmull = argc > 1 && std::strcmp(argv[1], "pmull") == 0;
    if (UPDATE_CrcPathAvailable(CRC_PATH_PMULL) != expectPmull) {
        std::printf("PMULL detected: %d, expected %d\n", UPDATE_CrcPathAvailable(CRC_PATH_PMULL), expectPmull);
        return 1;
    }
    std::mt19937 rng(5);
    std::vector<unsigned char> data(1 << 17);
    for (auto &b : data) {
        b = static_cast<unsigned char>(rng());
    }
    long bad = 0;
    for (size_t len = 0; len < 2100; ++len) {
        for (size_t align = 0; align < 16; ++align) {
            unsigned start = rng();
            unsigned want = UPDATE_CrcUpdatePath(CRC_PATH_TABLE, data.data() + align, len, start);
            bad += UPDATE_CrcUpdate(data.data() + align, len, start) != want;
            bad += UPDATE_CrcUpdatePath(CRC_PATH_SLICE16, data.data() + align, len, start) != want;
        }
    }
    unsigned want = UPDATE_CrcUpdatePath(CRC_PATH_TABLE, data.data(), data.size(), 0xFFFFFFFFu);
    bad += UPDATE_CrcUpdate(data.data(), data.size(), 0xFFFFFFFFu) != want;
    std::printf("active path %s, mismatches %ld\n", UPDATE_CrcPathName(UPDATE_CrcActivePath()), bad);
    return bad != 0;
}
