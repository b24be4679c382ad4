#include "package/package_format.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/fresh_file.h"
#include "common/log.h"
#include "common/text.h"
#include "package/crc.h"
#include "package/package_paths.h"

// The position is the bit number, so value 4 (bit 2) is "Uboot.bin"; moving an entry would rename
// its kind.
const char *const g_apszSubImageName[UPDATE_SUB_IMAGE_KINDS] = {
    "uImage.bin", "Program.bin", "Uboot.bin",      "Config.bin",      "Bootlog.bin",      "Activex.bin",
    "Update.bin", "Oem.bin",     "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin", "TvConfig.bin",
};

const char *UPDATE_SubImageName(uint32_t ulTypeBit) {
    // Refuses 0 and combinations such as 0x3, for which the lowest bit alone would otherwise pick
    // a name. 0x40 gives position 6, "Update.bin"; 0x1000 gives 12, past the table, and so null.
    if (!std::has_single_bit(ulTypeBit)) {
        return nullptr;
    }
    int bit = std::countr_zero(ulTypeBit);
    return bit < UPDATE_SUB_IMAGE_KINDS ? g_apszSubImageName[bit] : nullptr;
}

namespace {

// What an index beyond the table reads: a sub-image the package lacks.
const FILE_STRUCT_S kAbsentEntry{};

// The result is empty when the allocation fails, so callers test it before reading into it.
UPDATE_UniqueBuffer AllocStreamBuffer() {
    return UPDATE_UniqueBuffer(static_cast<unsigned char *>(std::calloc(1, UPDATE_STREAM_BUFFER_SIZE)));
}

}  // namespace

// The pointer stays owned by the table, or refers to the static absent entry: it must not be
// freed, nor used after the table is gone.
const FILE_STRUCT_S *UPDATE_GetFileEntry(const FILE_TABLE_S *pstTable, uint32_t index) {
    if (pstTable == nullptr || !pstTable->pstFileStruct || index >= pstTable->SubImageCount) {
        return &kAbsentEntry;
    }
    return &pstTable->pstFileStruct[index];
}

void UPDATE_GetEntryName(const FILE_STRUCT_S *pstEntry, char (&szName)[FILE_NAME_TEXT_SIZE]) {
    const FILE_STRUCT_S *entry = pstEntry ? pstEntry : &kAbsentEntry;
    // At most 128 bytes are taken and the destination holds 129, so the terminator has room even
    // when the field is full.
    size_t len = UPDATE_FieldLength(entry->FileName, sizeof entry->FileName);
    std::memcpy(szName, entry->FileName, len);
    szName[len] = '\0';
}

bool UPDATE_TableBytes(uint32_t count, size_t limit, size_t *pulBytes) {
    // 144 x 0xFFFFFFFF fits in 64 bits, so the product itself cannot wrap.
    uint64_t bytes = uint64_t{count} * sizeof(FILE_STRUCT_S);
    // A count of 14 gives 2016 bytes. On refusal *pulBytes is left as it was.
    if (bytes > limit) {
        return false;
    }
    *pulBytes = static_cast<size_t>(bytes);
    return true;
}

FILE_TABLE_S UPDATE_ReadFileStruct(const char *pszBinFile) {
    FILE_TABLE_S table;
    UPDATE_UniqueFd fd(::open(pszBinFile, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // The log texts keep their spelling: scripts on the device search for them.
        UPDATE_LOG_PUTS("Get patifition failed. BinFile:%s\n", pszBinFile);
        return table;
    }
    // Only the count needs a seek: its 4 bytes end at 2052, where the table starts, so the later
    // table read simply continues from there.
    if (::lseek(fd.Get(), PACKET_COUNT_OFFSET, SEEK_SET) < 0) {
        UPDATE_LOG_PUTS("lseek image file failed. BinFile:%s\n", pszBinFile);
        return table;
    }
    uint32_t count = 0;
    // A file that ends before the count leaves it at its initial 0, so this test refuses it
    // together with a package that lists no entries.
    if (UPDATE_ReadRetry(fd.Get(), &count, sizeof count) < 0 || count == 0) {
        UPDATE_LOG_PUTS("Read image file failed. BinFile:%s\n", pszBinFile);
        return table;
    }
    UPDATE_LOG_PUTS("sub image count %lu\n", static_cast<unsigned long>(count));

    // No block larger than the address space allows a signed size for.
    size_t bytes = 0;
    void *block = nullptr;
    // A refused size leaves block null, so it ends in the same message as a failed allocation.
    if (UPDATE_TableBytes(count, static_cast<size_t>(PTRDIFF_MAX), &bytes)) {
        // The zeroing is what makes unread entries count as absent; plain malloc would leave
        // arbitrary lengths and offsets in them.
        block = std::calloc(count, sizeof(FILE_STRUCT_S));
    }
    if (block == nullptr) {
        UPDATE_LOG_PUTS("malloc pstFileStruct failed.");
        return table;
    }
    std::unique_ptr<FILE_STRUCT_S[], UPDATE_HeapFree> entries(static_cast<FILE_STRUCT_S *>(block));
    // A short table is accepted: the entries not read stay zero (absent).
    if (UPDATE_ReadRetry(fd.Get(), entries.get(), bytes) < 0) {
        UPDATE_LOG_PUTS("Read image file failed.");
        return table;
    }
    // The table is filled only after the read has succeeded, so each failure above returns it
    // empty, never with a count but no block.
    table.SubImageCount = count;
    table.pstFileStruct = std::move(entries);
    return table;
}

namespace {

// The unpacked file gets the permission bits mode; noted as this run's when
// it is a program that the run executes later.
bool UnpackInto(const char *pszBinFile, uint32_t ulFileOffset, uint32_t ulLength, const char *pszUnpackFileName,
                mode_t mode, bool note) {
    UPDATE_UniqueBuffer buf = AllocStreamBuffer();
    if (!buf) {
        UPDATE_PrintLine("malloc head memery failed!");
        return false;
    }
    UPDATE_UniqueFd in(::open(pszBinFile, O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        UPDATE_LOG_PUTS("Get Binfile: %s failed\n", pszBinFile);
        return false;
    }
    if (::lseek(in.Get(), static_cast<off_t>(ulFileOffset), SEEK_SET) < 0) {
        UPDATE_LOG_PUTS("lseek image file failed. BinFile:%s\n", pszBinFile);
        return false;
    }
    UPDATE_UniqueFd out(UPDATE_CreateFresh(pszUnpackFileName, O_RDWR, mode));
    if (note && out.Valid()) {
        UPDATE_NoteMadeFile(pszUnpackFileName, out.Get());
    }
    if (!out.Valid()) {
        UPDATE_LOG_PUTS("open pszUnpackFileName file:%s. fail\n", pszUnpackFileName);
        return false;
    }
    uint32_t remaining = ulLength;
    for (;;) {
        ssize_t n = UPDATE_ReadRetry(in.Get(), buf.get(), UPDATE_STREAM_BUFFER_SIZE);
        if (n < 0) {
            UPDATE_LOG_PUTS("read bin file fail");
            return false;
        }
        if (n == 0) {
            return true;  // the package ended first: the copy is shorter
        }
        auto got = static_cast<size_t>(n);
        bool last = got >= remaining;
        size_t take = last ? remaining : got;
        remaining -= static_cast<uint32_t>(take);
        if (!UPDATE_WriteAll(out.Get(), buf.get(), take)) {
            UPDATE_LOG_PUTS("write new file fail");
            return false;
        }
        if (last) {
            return true;
        }
    }
}

}  // namespace

bool UPDATE_UnpackFile(const char *pszBinFile, uint32_t ulFileOffset, uint32_t ulLength,
                       const char *pszUnpackFileName) {
    return UnpackInto(pszBinFile, ulFileOffset, ulLength, pszUnpackFileName, 0777, false);
}

bool UPDATE_UnpackUpdate(const FILE_STRUCT_S *pstEntry, const char *pszBinFile) {
    if (pstEntry == nullptr) {
        pstEntry = &kAbsentEntry;
    }
    UPDATE_LOG("replace update ......\n");
    char name[FILE_NAME_TEXT_SIZE];
    UPDATE_GetEntryName(pstEntry, name);
    UPDATE_LOG("read FileName:%s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n", name,
               static_cast<int>(pstEntry->FileLength), static_cast<int>(pstEntry->FileOffset), pszBinFile);
    // The tool runs as root: writable by no one else, whatever the umask.
    bool ok = UnpackInto(pszBinFile, pstEntry->FileOffset, pstEntry->FileLength, UPDATE_TOOL_COPY,
                         UPDATE_TOOL_COPY_MODE, true);
    if (!ok) {
        UPDATE_LOG("unpack update to %s failed.\n", UPDATE_TOOL_COPY);
    }
    return ok;
}

bool UPDATE_CountCrc(int fd, uint32_t *pulCrc) {
    UPDATE_UniqueBuffer buf = AllocStreamBuffer();
    if (!buf) {
        UPDATE_PrintLine("malloc head memery failed!");
        return false;
    }
    if (::lseek(fd, PACKET_PAYLOAD_OFFSET, SEEK_SET) < 0) {
        UPDATE_PrintLine("lseek packet file failed!");
        return false;
    }
    ::posix_fadvise(fd, PACKET_PAYLOAD_OFFSET, 0, POSIX_FADV_SEQUENTIAL);
    uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
        ssize_t n = UPDATE_ReadRetry(fd, buf.get(), UPDATE_STREAM_BUFFER_SIZE);
        if (n < 0) {
            UPDATE_PrintLine("read head file failed!");
            return false;
        }
        if (n == 0) {
            break;
        }
        crc = UPDATE_CrcUpdate(buf.get(), static_cast<size_t>(n), crc);
    }
    *pulCrc = crc;
    return true;
}

bool UPDATE_CheckCrc(uint32_t ulCrcNum, const char *pszBinFile) {
    UPDATE_UniqueFd fd(::open(pszBinFile, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        UPDATE_LOG("open file %s failed!\n", pszBinFile);
        return false;
    }
    uint32_t crc = 0;
    if (!UPDATE_CountCrc(fd.Get(), &crc)) {
        UPDATE_LOG("Count crc failed!\n");
        return false;
    }
    fd.Reset();
    UPDATE_LOG("Read head crc: %u, count file crc: %u.\n", ulCrcNum, crc);
    return crc == ulCrcNum;
}

bool UPDATE_GetBinDir(const char *pszBinFile, char *pszDir, size_t ulSize) {
    if (ulSize <= 1 || pszDir == nullptr) {
        return false;
    }
    const char *path = pszBinFile ? pszBinFile : "";
    const char *hit = std::strstr(path, UPDATE_PACKAGE_NAME);
    if (hit == nullptr) {
        UPDATE_LOG_PUTS("update invalid bin file %s (no %s).\n", path, UPDATE_PACKAGE_NAME);
        return false;
    }
    auto len = static_cast<size_t>(hit - path);
    if (len >= ulSize) {
        UPDATE_LOG_PUTS("update invalid bin file %s (unexpected size %u, max %u).\n", path, static_cast<unsigned>(len),
                        static_cast<unsigned>(ulSize - 1));
        return false;
    }
    if (len == 0) {
        UPDATE_CopyText(pszDir, ulSize, ".");
    } else {
        std::memcpy(pszDir, path, len);
        pszDir[len] = '\0';
    }
    return true;
}
