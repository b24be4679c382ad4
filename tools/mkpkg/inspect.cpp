#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "builder.h"
#include "common/text.h"
#include "common/handles.h"
#include "package/image_check.h"
#include "package/package_format.h"
#include "package/version.h"

namespace {

// A field's text up to its NUL or its end, with control bytes shown as '?'.
std::string FieldText(const char *field, size_t size) {
    std::string text(field, UPDATE_FieldLength(field, size));
    for (char &c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            c = '?';
        }
    }
    return text;
}

}  // namespace

int MKPKG_Show(const char *pszPath, const BOARD_INFO_S *pstBoard, FILE *out) {
    UPDATE_UniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        MKPKG_Print(stderr, "mkpkg: cannot open %s: %s\n", pszPath, std::strerror(errno));
        return 1;
    }
    auto head = std::make_unique<PACKET_HEAD_S>();
    std::memset(head.get(), 0, sizeof *head);
    ssize_t got = ::pread(fd.Get(), head.get(), sizeof *head, 0);
    if (got < 0) {
        MKPKG_Print(stderr, "mkpkg: cannot read %s: %s\n", pszPath, std::strerror(errno));
        return 1;
    }
    MKPKG_Print(out, "Package: %s (%lld bytes)\n", pszPath, static_cast<long long>(st.st_size));
    if (got < static_cast<ssize_t>(sizeof *head)) {
        MKPKG_Print(out, "Warning: the file ends inside the 4096-byte head\n");
    }

    UPDATE_HEAD_TOKENS_S tokens{};
    UPDATE_ParseHead(head->Head, &tokens);
    MKPKG_Print(out, "Version record: %s\n", FieldText(head->Head, sizeof head->Head).c_str());
    if (UPDATE_FieldLength(head->Head, sizeof head->Head) == sizeof head->Head) {
        MKPKG_Print(out, "Warning: the version record has no terminating NUL\n");
    }
    MKPKG_Print(out, "  inner version:  %s\n", tokens.szInner);
    MKPKG_Print(out, "  second token:   %s\n", tokens.szUnused);
    MKPKG_Print(out, "  public version: %s\n", tokens.szPub);
    bool hasCrc = tokens.count > HEAD_TOKEN_CRC;
    uint32_t expected = hasCrc ? UPDATE_ParseCrcToken(tokens.szCrcSum) : 0;
    if (hasCrc) {
        MKPKG_Print(out, "  CRC token:      %s (0x%08X)\n", tokens.szCrcSum, expected);
    } else {
        MKPKG_Print(out, "  CRC token:      (none)\n");
    }

    std::string list = FieldText(head->CompatList, sizeof head->CompatList);
    int names = 0;
    for (size_t start = 0; !list.empty() && start <= list.size();) {
        size_t end = list.find('$', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        ++names;
        start = end + 1;
    }
    MKPKG_Print(out, "Compatibility list (%d name%s): %s\n", names, names == 1 ? "" : "s", list.c_str());

    // The table exactly as the tool reads it (its reader reports the count).
    (void)std::fflush(out);
    FILE_TABLE_S table = UPDATE_ReadFileStruct(pszPath);
    if (!table) {
        MKPKG_Print(out, "Sub-image table: unreadable\n");
        return 1;
    }
    MKPKG_Print(out, "Sub-image table (%u entr%s):\n", table.SubImageCount, table.SubImageCount == 1 ? "y" : "ies");
    MKPKG_Print(out, "  %5s %-8s %10s %11s %12s  %s\n", "index", "kind", "length", "file offset", "flash offset",
                "name");
    bool refused = false;
    uint32_t shown = table.SubImageCount < PACKET_MAX_ENTRIES ? table.SubImageCount : PACKET_MAX_ENTRIES;
    for (uint32_t i = 0; i < shown; ++i) {
        const FILE_STRUCT_S *e = UPDATE_GetFileEntry(&table, i);
        MKPKG_KIND_E kind = MKPKG_KindAtIndex(pstBoard, i);
        const char *kindName = kind < MKPKG_KIND_COUNT ? MKPKG_KindName(kind) : "-";
        if (e->FileLength == 0) {
            MKPKG_Print(out, "  %5u %-8s %10s\n", i, kindName, "absent");
            continue;
        }
        UPDATE_IMAGE_FAULT_S fault{};
        const int fits = UPDATE_CheckEntry(pstBoard, i, e, static_cast<uint64_t>(st.st_size), &fault);
        const char *flag = fits == 0                              ? ""
                           : fault.eFit == UPDATE_FIT_BEYOND_FILE ? "  (runs past the end of the file)"
                                                                  : "  (larger than its partition)";
        MKPKG_Print(out, "  %5u %-8s %10u  0x%08X   0x%08X  %s%s\n", i, kindName, e->FileLength, e->FileOffset,
                    e->FlashOffset, FieldText(e->FileName, sizeof e->FileName).c_str(), flag);
        if (fits != 0) {
            char text[512];
            UPDATE_FormatImageFault(&fault, text, sizeof text);
            MKPKG_Print(out, "        refused by the tool: %s", text);
            refused = true;
        }
    }
    if (table.SubImageCount > PACKET_MAX_ENTRIES) {
        MKPKG_Print(out, "Warning: %u entries do not fit the head; the rest lie in the payload\n", table.SubImageCount);
    }

    uint32_t crc = 0;
    if (UPDATE_CountCrc(fd.Get(), &crc) != 0) {
        MKPKG_Print(out, "Payload CRC: unreadable\n");
        return 1;
    }
    if (!hasCrc) {
        MKPKG_Print(out, "Payload CRC: 0x%08X (%d); the record has no CRC token\n", crc, static_cast<int32_t>(crc));
        return 2;
    }
    const bool match = crc == expected;
    MKPKG_Print(out, "Payload CRC: 0x%08X (%d), %s\n", crc, static_cast<int32_t>(crc),
                match ? "matches the record" : "does NOT match the record");
    return match && !refused ? 0 : 2;
}
