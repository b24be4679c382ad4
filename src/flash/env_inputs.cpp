/*
 * Supplies a table-driven CRC-32, the first line of two /proc files read through a pipe, and
 * fallback storage for two version texts.
 */
#include "flash/env_inputs.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/text.h"

// Weak, so that the version check's own definitions take their place.
__attribute__((weak)) char g_szLocalInnerVersion[129];
__attribute__((weak)) char g_szImagePubVersion[129];

namespace {

// Entry i is what remains of the byte value i after eight single-bit steps, so the checksum loop
// can take a whole byte per lookup.
constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = MakeTable();

struct PipeCloser {
    void operator()(FILE *f) const { pclose(f); }
};

int FirstLineOf(const char *cmd, char *out) {
    constexpr size_t OUT_SIZE = 128;
    std::unique_ptr<FILE, PipeCloser> pipe(popen(cmd, "r"));
    char line[256];
    // The test for an empty line also guards the strlen(line) - 1 below, which would otherwise
    // index before the array.
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr || line[0] == '\0') {
        UPDATE_CopyText(out, OUT_SIZE, "Unknown");
        return -1;
    }
    line[std::strlen(line) - 1] = '\0';
    UPDATE_CopyText(out, OUT_SIZE, line);
    return 0;
}

}  // namespace

// The inversions on entry and exit cancel between calls, so passing one result as the next crc
// gives the same value as a single run over all the bytes.
uint32_t FLASH_Crc32Calc(uint32_t crc, const unsigned char *buf, uint32_t len) {
    uint32_t c = ~crc;
    for (uint32_t i = 0; i < len; ++i) {
        c = CRC_TABLE[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

int FLASH_GetBoardType(char *pszOut) { return FirstLineOf("cat /proc/board_type", pszOut); }
int FLASH_GetUbootVersion(char *pszOut) { return FirstLineOf("cat /proc/uboot_rev", pszOut); }
