// The update package "Program.bin": a 4096-byte head (version record,
// compatibility list, sub-image table) followed by the sub-images' bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/handles.h"

// Package integers are little-endian and read straight into these records.
static_assert(std::endian::native == std::endian::little, "package records are little-endian");

inline constexpr size_t PACKET_HEAD_TEXT_SIZE = 256;     // Head
inline constexpr size_t PACKET_COMPAT_LIST_SIZE = 1792;  // CompatList
inline constexpr uint32_t PACKET_COUNT_OFFSET = 2048;    // SubImageCount
inline constexpr uint32_t PACKET_TABLE_OFFSET = 2052;    // first FILE_STRUCT_S
inline constexpr uint32_t PACKET_PAYLOAD_OFFSET = 4096;  // start of the CRC-covered payload
inline constexpr uint32_t PACKET_MAX_ENTRIES = 14;       // entries that fit in the head
inline constexpr size_t FILE_NAME_SIZE = 128;
// One streaming buffer per operation, whatever the package size.
inline constexpr size_t UPDATE_STREAM_BUFFER_SIZE = 262144;

#pragma pack(push, 1)
struct FILE_STRUCT_S {
    char FileName[FILE_NAME_SIZE];  // only logged
    uint32_t FileLength;            // 0: the package does not carry this sub-image
    uint32_t FileOffset;            // first byte in the package file
    uint32_t FlashOffset;           // handed unchanged to the flash writer
    uint32_t Reserved;
};

struct PACKET_HEAD_S {
    char Head[PACKET_HEAD_TEXT_SIZE];          // version record, tokens separated by '$'
    char CompatList[PACKET_COMPAT_LIST_SIZE];  // board type names separated by '$'
    uint32_t SubImageCount;
    FILE_STRUCT_S astFileStruct[PACKET_MAX_ENTRIES];
    char Unused[PACKET_PAYLOAD_OFFSET - PACKET_TABLE_OFFSET - PACKET_MAX_ENTRIES * sizeof(FILE_STRUCT_S)];
};
#pragma pack(pop)

static_assert(sizeof(FILE_STRUCT_S) == 144, "sub-image entry is 144 bytes");
static_assert(offsetof(FILE_STRUCT_S, FileLength) == 128 && offsetof(FILE_STRUCT_S, Reserved) == 140);
static_assert(sizeof(PACKET_HEAD_S) == PACKET_PAYLOAD_OFFSET, "package head is 4096 bytes");
static_assert(offsetof(PACKET_HEAD_S, CompatList) == 256 && offsetof(PACKET_HEAD_S, SubImageCount) == 2048);
static_assert(offsetof(PACKET_HEAD_S, astFileStruct) == PACKET_TABLE_OFFSET);

// Version record tokens (split at '$') and the longest text kept of each.
enum : int { HEAD_TOKEN_INNER = 0, HEAD_TOKEN_UNUSED = 1, HEAD_TOKEN_PUB = 2, HEAD_TOKEN_CRC = 3 };
inline constexpr size_t HEAD_VERSION_MAX = 128;
inline constexpr size_t HEAD_SHORT_TOKEN_MAX = 32;

// Sub-image kinds: the file name of each UpdateType bit (bit 0 first).
inline constexpr int UPDATE_SUB_IMAGE_KINDS = 12;
extern const char *const g_apszSubImageName[UPDATE_SUB_IMAGE_KINDS];
// Name of the pass that installs kernel, program, web control and oem together.
inline constexpr const char *UPDATE_ALL_PASS_NAME = "All.bin";
// File name of a single kind bit, or null when the value is not one known bit.
[[nodiscard]] const char *UPDATE_SubImageName(uint32_t ulTypeBit);

// Entries relative to the program's index in the board profile.
inline constexpr uint32_t UPDATE_TOOL_INDEX_OFFSET = 4;    // the package's own update tool
inline constexpr uint32_t UPDATE_CUSTOM_INDEX_OFFSET = 6;  // the customization archive

// The sub-image table as read from a package: one heap block of
// 144 x SubImageCount bytes and the count it was read with. Entries are read
// through UPDATE_GetFileEntry, which never reaches past the block.
struct FILE_TABLE_S {
    uint32_t SubImageCount = 0;
    std::unique_ptr<FILE_STRUCT_S[], UPDATE_HeapFree> pstFileStruct;

    explicit operator bool() const { return pstFileStruct != nullptr; }
};

// The entry at index; an index at or beyond SubImageCount (or an empty table)
// gives an all-zero entry, i.e. a sub-image the package does not carry.
[[nodiscard]] const FILE_STRUCT_S *UPDATE_GetFileEntry(const FILE_TABLE_S *pstTable, uint32_t index);

// FileName of an entry as a terminated text, for messages: the field need not
// hold a NUL, so at most its 128 bytes are taken.
inline constexpr size_t FILE_NAME_TEXT_SIZE = FILE_NAME_SIZE + 1;
void UPDATE_GetEntryName(const FILE_STRUCT_S *pstEntry, char (&szName)[FILE_NAME_TEXT_SIZE]);

// Bytes of a table of count entries, computed without wrap-around; false when
// it exceeds limit (the largest block the process can address).
[[nodiscard]] bool UPDATE_TableBytes(uint32_t count, size_t limit, size_t *pulBytes);

// Reads SubImageCount and the table. An empty FILE_TABLE_S on failure.
[[nodiscard]] FILE_TABLE_S UPDATE_ReadFileStruct(const char *pszBinFile);

// Copies ulLength bytes from ulFileOffset of the package into a new file.
[[nodiscard]] bool UPDATE_UnpackFile(const char *pszBinFile, uint32_t ulFileOffset, uint32_t ulLength,
                                     const char *pszUnpackFileName);
// Extracts the package's update tool (pstEntry) to "/tmp/busybox".
[[nodiscard]] bool UPDATE_UnpackUpdate(const FILE_STRUCT_S *pstEntry, const char *pszBinFile);

// Whether the payload CRC of the package equals ulCrcNum (false also when
// the package cannot be read).
[[nodiscard]] bool UPDATE_CheckCrc(uint32_t ulCrcNum, const char *pszBinFile);
// Payload CRC over an open package; positions the descriptor itself.
[[nodiscard]] bool UPDATE_CountCrc(int fd, uint32_t *pulCrc);

// Directory of the package path (text before "Program.bin", or ".").
[[nodiscard]] bool UPDATE_GetBinDir(const char *pszBinFile, char *pszDir, size_t ulSize);
