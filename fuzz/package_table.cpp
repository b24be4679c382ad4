// The package head's sub-image table: the reader over a file made of the
// input, then every entry through the accessor and its name helper.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "package/package_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz::WriteInputFile(data, size);
    FILE_TABLE_S table = UPDATE_ReadFileStruct(path);
    if (!table) {
        return 0;
    }
    // Every index a caller can ask for: all entries of a table that the input
    // can fill (with the heap block's end checked by the sanitizer), then
    // the indices at and beyond the count, which must read as absent.
    uint32_t covered = table.SubImageCount;
    uint32_t readable =
        static_cast<uint32_t>((size > PACKET_TABLE_OFFSET ? size - PACKET_TABLE_OFFSET : 0) / sizeof(FILE_STRUCT_S)) +
        2;
    if (covered > readable) {
        covered = readable;
    }
    uint64_t sum = 0;
    char name[FILE_NAME_TEXT_SIZE];
    auto visit = [&](uint32_t index) {
        const FILE_STRUCT_S *entry = UPDATE_GetFileEntry(&table, index);
        sum += entry->FileLength + entry->FileOffset + entry->FlashOffset + entry->Reserved;
        UPDATE_GetEntryName(entry, name);
        sum += std::strlen(name);
        if (index >= table.SubImageCount && (entry->FileLength != 0 || name[0] != '\0')) {
            __builtin_trap();  // an index past the table must be an absent entry
        }
    };
    for (uint32_t i = 0; i < covered; ++i) {
        visit(i);
    }
    visit(table.SubImageCount - 1);
    visit(table.SubImageCount);
    visit(UINT32_MAX);
    // The whole block as the caller frees it: its last byte is in bounds.
    volatile const char *last = reinterpret_cast<const char *>(&table.pstFileStruct[table.SubImageCount - 1]);
    sum += static_cast<unsigned char>(last[sizeof(FILE_STRUCT_S) - 1]);
    fuzz::Keep(sum);
    return 0;
}
