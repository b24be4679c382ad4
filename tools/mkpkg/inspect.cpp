/*
 * Reads an update package into one report and renders that report as text or as JSON.
 * MKPKG_ReadReport is the single reader: it checks the file and its head, splits the version
 * record, walks the sub-image table and compares the payload CRC, leaving its results in
 * MKPKG_REPORT_S. MKPKG_Flagged, MKPKG_PrintReport and MKPKG_ReportJson work from that struct
 * without opening the package again, so they belong after a successful read. The two redirect
 * classes keep the console lines of called readers out of the report by swapping standard output,
 * which is state of the whole process.
 */
#include "inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include <mbedtls/md.h>
#include <nlohmann/json.hpp>

#include "builder.h"
#include "common/handles.h"
#include "common/text.h"
#include "package/image_check.h"
#include "package/package_format.h"
#include "package/version.h"
#include "sign/package_signature.h"

namespace {

// Printable ASCII only: a package's text never reaches the terminal as
// control sequences (or as bytes a terminal might read as them).
std::string Printable(const std::string &raw) {
    // Works on bytes, not characters: a two-byte UTF-8 letter becomes two question marks, and tab
    // and newline are replaced too, so the result keeps its length and stays on one line.
    std::string text = raw;
    for (char &c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) {
            c = '?';
        }
    }
    return text;
}

// A field of the head has a fixed size and may be filled to its last byte with no NUL, so the size
// goes along and the text is copied out rather than read as a C string.
std::string Field(const char *field, size_t size) {
    return std::string(field, UPDATE_FieldLength(field, size));
}

// SHA-256 of length bytes at offset, streamed; "" when they cannot be read.
std::string EntryDigest(int fd, uint64_t offset, uint64_t length) {
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // Frees the digest context on each return below, the early ones included. It is declared after
    // mbedtls_md_init, so freeing is valid even when the setup fails.
    struct Free {
        mbedtls_md_context_t *p;
        ~Free() { mbedtls_md_free(p); }
    } freeMd{&md};
    UPDATE_UniqueBuffer buf(static_cast<unsigned char *>(std::malloc(UPDATE_STREAM_BUFFER_SIZE)));
    // The last argument of the setup, 0, asks for a plain hash without HMAC.
    if (!buf || mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 0) != 0 ||
        mbedtls_md_starts(&md) != 0) {
        return "";
    }
    while (length > 0) {
        size_t want = length < UPDATE_STREAM_BUFFER_SIZE ? static_cast<size_t>(length) : UPDATE_STREAM_BUFFER_SIZE;
        // pread may return fewer bytes than asked, so offset and length move by n and not by want.
        // A return of 0 means the file ended before length bytes were seen, which gives "" and not
        // the digest of a shorter range.
        ssize_t n = ::pread(fd, buf.get(), want, static_cast<off_t>(offset));
        if (n <= 0 || mbedtls_md_update(&md, buf.get(), static_cast<size_t>(n)) != 0) {
            return "";
        }
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    unsigned char digest[UPDATE_SHA256_SIZE];
    if (mbedtls_md_finish(&md, digest) != 0) {
        return "";
    }
    // Byte i lands at hex[2 * i], and the NUL that snprintf adds is overwritten by the digits of
    // the next byte. The last NUL stays at index 64, so 32 digest bytes need a buffer of 65.
    char hex[UPDATE_FINGERPRINT_SIZE];
    for (size_t i = 0; i < UPDATE_SHA256_SIZE; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

// Takes the tool's own wording of the fault and drops one trailing newline, since the reports put
// the text inside a line or a JSON string.
std::string FaultText(const UPDATE_IMAGE_FAULT_S &fault) {
    char text[512];
    UPDATE_FormatImageFault(&fault, text, sizeof text);
    std::string why(text);
    if (!why.empty() && why.back() == '\n') {
        why.pop_back();
    }
    return why;
}

}  // namespace

// The flush sends text already buffered to the old destination; otherwise it would come out in fd
// later. The old descriptor is duplicated before it is replaced, and without that duplicate
// nothing is redirected, because it could not be undone. A negative fd leaves standard output as
// it is.
RedirectStdout::RedirectStdout(int fd) {
    (void)std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0 && fd >= 0) {
        (void)::dup2(fd, STDOUT_FILENO);
    }
}

// The flush has to come before dup2: text printed during the redirection may still sit in the
// stdio buffer and would otherwise appear on the restored standard output.
RedirectStdout::~RedirectStdout() {
    (void)std::fflush(stdout);
    if (saved_ >= 0) {
        (void)::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
}

// Members are initialized in the order of their declaration, so /dev/null is opened before
// redirect_ takes its descriptor, and on destruction redirect_ restores standard output before
// null_ goes.
QuietStdout::QuietStdout() : null_(::open("/dev/null", O_WRONLY | O_CLOEXEC)), redirect_(null_.Get()) {}

bool MKPKG_ReadReport(const char *pszPath, const BOARD_INFO_S *pstBoard, MKPKG_REPORT_S *pReport, std::string *pErr,
                      bool *pUnreadable) {
    MKPKG_REPORT_S &r = *pReport;
    // A reused struct keeps nothing of an earlier package. After a failure it holds what was
    // gathered up to that point, so callers use it only when true is returned.
    r = MKPKG_REPORT_S{};
    r.path = pszPath;
    bool ignored = false;
    bool &unreadable = pUnreadable != nullptr ? *pUnreadable : ignored;
    // Starts as true so that each early return up to the head read counts as an I/O failure. It is
    // cleared once the head has been read and raised again if the table reader fails.
    unreadable = true;
    UPDATE_UniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        *pErr = std::string("cannot open ") + pszPath + ": " + std::strerror(errno);
        return false;
    }
    // The steps below rely on st_size, read at offsets and open the path a second time, which a
    // pipe cannot serve; MKPKG_Input makes a copy for that case.
    if (!S_ISREG(st.st_mode)) {
        *pErr = std::string("cannot read ") + pszPath + ": " +
                (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        return false;
    }
    r.size = static_cast<uint64_t>(st.st_size);
    auto head = std::make_unique<PACKET_HEAD_S>();
    // A file shorter than the head leaves the rest of the buffer at zero, so the count that
    // tableEnd uses below is defined even before the length is tested.
    std::memset(head.get(), 0, sizeof *head);
    ssize_t got = ::pread(fd.Get(), head.get(), sizeof *head, 0);
    if (got < 0) {
        *pErr = std::string("cannot read ") + pszPath + ": " + std::strerror(errno);
        return false;
    }
    // From here on a refusal is about the content, which the show and sign commands answer with
    // exit status 2 instead of 1.
    unreadable = false;
    // What no package the builder or the tool's readers know looks like: a
    // file with no whole head, no entries, or a table past its own end.
    const uint64_t tableEnd = PACKET_TABLE_OFFSET + static_cast<uint64_t>(head->SubImageCount) * sizeof(FILE_STRUCT_S);
    if (got < static_cast<ssize_t>(sizeof *head)) {
        *pErr = std::string("not an update package: ") + pszPath + " (" + std::to_string(r.size) +
                " bytes) ends inside the 4096-byte head";
        return false;
    }
    // The table end is computed in 64 bits, so a huge count cannot wrap round to a small offset
    // and pass.
    if (head->SubImageCount == 0 || tableEnd > r.size) {
        *pErr = std::string("not an update package: ") + pszPath + " has a sub-image count of " +
                std::to_string(head->SubImageCount) + (head->SubImageCount == 0 ? "" : ", a table past its end");
        return false;
    }

    r.record = Field(head->Head, sizeof head->Head);
    // A text as long as the field itself leaves no room for a NUL, which is how a missing
    // terminator is recognized.
    r.recordTerminated = r.record.size() < sizeof head->Head;
    UPDATE_HEAD_TOKENS_S tokens{};
    UPDATE_ParseHead(head->Head, &tokens);
    r.inner = tokens.szInner;
    r.second = tokens.szUnused;
    r.pub = tokens.szPub;
    // HEAD_TOKEN_CRC is an index, so the record needs more tokens than that: for token 3, at least
    // four.
    r.hasCrcToken = tokens.count > HEAD_TOKEN_CRC;
    if (r.hasCrcToken) {
        r.crcToken = tokens.szCrcSum;
        r.crcExpected = UPDATE_ParseCrcToken(tokens.szCrcSum);
    }
    char value[VER_VALUE_SIZE] = "";
    char type[VER_TYPE_SIZE] = "";
    r.pubValid = VER_ParseVersion(tokens.szPub, value, type, &r.pubC, &r.pubForm);
    if (r.pubValid) {
        r.pubValue = value;
        r.pubType = type;
    }
    std::string list = Field(head->CompatList, sizeof head->CompatList);
    // With "A$B" (size 3) the first pass takes "A" and moves start to 2, the second takes "B" and
    // moves it to 4, which ends the loop. A trailing '$' yields a last, empty name, and an empty
    // list yields no name at all.
    for (size_t start = 0; !list.empty() && start <= list.size();) {
        size_t end = list.find('$', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        r.compat.push_back(list.substr(start, end - start));
        start = end + 1;
    }

    // The table as the tool's own reader reads it; its console line is the
    // device's, not this report's.
    FILE_TABLE_S table;
    {
        // The inner block restores standard output as soon as the table is read, before anything
        // else is printed.
        QuietStdout quiet;
        table = UPDATE_ReadFileStruct(pszPath);
    }
    if (!table) {
        *pErr = std::string("cannot read the sub-image table of ") + pszPath;
        unreadable = true;
        return false;
    }
    r.count = table.SubImageCount;
    // Only the entries that fit the head are walked; r.count keeps the full number, so that the
    // report can warn about the rest.
    const uint32_t shown = table.SubImageCount < PACKET_MAX_ENTRIES ? table.SubImageCount : PACKET_MAX_ENTRIES;
    for (uint32_t i = 0; i < shown; ++i) {
        const FILE_STRUCT_S *e = UPDATE_GetFileEntry(&table, i);
        const MKPKG_KIND_E at = MKPKG_KindAtIndex(pstBoard, i);
        // Stored before the absent entries are skipped, so kindAt has one element for each index
        // shown and MKPKG_PrintReport can index it directly.
        r.kindAt.push_back(at < MKPKG_KIND_COUNT ? MKPKG_KindName(at) : "");
        // A length of zero marks an absent sub-image. It gets no entry, which is why each entry
        // carries its own index.
        if (e->FileLength == 0) {
            continue;
        }
        MKPKG_ENTRY_S entry;
        entry.index = i;
        MKPKG_KIND_E kind = MKPKG_KindAtIndex(pstBoard, i);
        entry.kind = kind < MKPKG_KIND_COUNT ? MKPKG_KindName(kind) : "";
        entry.installedByAll = kind < MKPKG_KIND_COUNT && (MKPKG_KindBit(kind) & UPDATE_TYPE_ALL) != 0;
        entry.offset = e->FileOffset;
        entry.length = e->FileLength;
        entry.flash = e->FlashOffset;
        entry.name = Field(e->FileName, sizeof e->FileName);
        UPDATE_IMAGE_FAULT_S fault{};
        if (!UPDATE_CheckEntry(pstBoard, i, e, r.size, &fault)) {
            entry.fits = false;
            entry.beyondFile = fault.eFit == UPDATE_FIT_BEYOND_FILE;
            entry.outside = fault.eFit == UPDATE_FIT_OUTSIDE;
            entry.fault = FaultText(fault);
        } else {
            // Reached only when the tool's check accepts the entry. One that is merely too large
            // for its partition therefore has no digest either.
            entry.sha256 = EntryDigest(fd.Get(), e->FileOffset, e->FileLength);
        }
        r.entries.push_back(entry);
    }
    r.crcReadable = UPDATE_CountCrc(fd.Get(), &r.crcComputed);
    // Without the token test, a record with no CRC would match a payload whose CRC happens to be
    // 0, since crcExpected starts at 0.
    r.crcMatches = r.crcReadable && r.hasCrcToken && r.crcComputed == r.crcExpected;

    const std::string sig = std::string(pszPath) + UPDATE_SIGNATURE_SUFFIX;
    struct stat sst {};
    r.signaturePresent = ::stat(sig.c_str(), &sst) == 0;
    // Compared in whole seconds, with a tie counted as newer, so signing right after building does
    // not raise the warning.
    r.signatureNewer = r.signaturePresent && sst.st_mtim.tv_sec >= st.st_mtim.tv_sec;
    return true;
}

std::string MKPKG_Printable(const std::string &raw) {
    return Printable(raw);
}

// A missing CRC token and an unreadable payload count as a mismatch here, because crcMatches is
// then false. The signature file and an invalid public version do not flag a package.
bool MKPKG_Flagged(const MKPKG_REPORT_S &r) {
    if (!r.crcMatches) {
        return true;
    }
    for (const MKPKG_ENTRY_S &e : r.entries) {
        if (!e.fits) {
            return true;
        }
    }
    return false;
}

// Texts taken from the package pass through Printable on their way out, each as an argument and
// never as the format.
void MKPKG_PrintReport(const MKPKG_REPORT_S &r, FILE *out) {
    MKPKG_Print(out, "Package: %s (%llu bytes)\n", Printable(r.path).c_str(), static_cast<unsigned long long>(r.size));
    MKPKG_Print(out, "Version record: %s\n", Printable(r.record).c_str());
    if (!r.recordTerminated) {
        MKPKG_Print(out, "Warning: the version record has no terminating NUL\n");
    }
    MKPKG_Print(out, "  inner version:  %s\n", Printable(r.inner).c_str());
    MKPKG_Print(out, "  second token:   %s\n", Printable(r.second).c_str());
    MKPKG_Print(out, "  public version: %s\n", Printable(r.pub).c_str());
    if (r.pubValid) {
        MKPKG_Print(out, "    as the tool reads it: Type %s, Value %s, C %d, %s form\n", r.pubType.c_str(),
                    r.pubValue.c_str(), r.pubC, r.pubForm == VER_FORM_LONG ? "long" : "short");
    } else {
        MKPKG_Print(out, "    as the tool reads it: invalid (every recorder answers \"Invalid img version\")\n");
    }
    if (r.hasCrcToken) {
        MKPKG_Print(out, "  CRC token:      %s (0x%08X)\n", Printable(r.crcToken).c_str(), r.crcExpected);
    } else {
        MKPKG_Print(out, "  CRC token:      (none)\n");
    }
    std::string list;
    for (const std::string &name : r.compat) {
        list += (list.empty() ? "" : "$") + name;
    }
    MKPKG_Print(out, "Compatibility list (%zu name%s): %s\n", r.compat.size(), r.compat.size() == 1 ? "" : "s",
                Printable(list).c_str());
    MKPKG_Print(out, "sub image count %u\n", r.count);
    MKPKG_Print(out, "Sub-image table (%u entr%s):\n", r.count, r.count == 1 ? "y" : "ies");
    MKPKG_Print(out, "  %5s %-8s %10s %11s %12s  %s\n", "index", "kind", "length", "file offset", "flash offset",
                "name");
    // This has to be the same bound MKPKG_ReadReport used to fill kindAt, which is indexed with i
    // below.
    const uint32_t shown = r.count < PACKET_MAX_ENTRIES ? r.count : PACKET_MAX_ENTRIES;
    size_t next = 0;
    for (uint32_t i = 0; i < shown; ++i) {
        // entries holds just the present ones in rising index order, and next points at the first
        // not yet printed. With entries at 0 and 2 and a count of 3, i = 1 meets index 2 and
        // prints "absent", then i = 2 prints the entry.
        if (next >= r.entries.size() || r.entries[next].index != i) {
            MKPKG_Print(out, "  %5u %-8s %10s\n", i, r.kindAt[i].empty() ? "-" : r.kindAt[i].c_str(), "absent");
            continue;
        }
        const MKPKG_ENTRY_S &e = r.entries[next++];
        // The order matters: running past the file is named before a bad place, and what is left
        // over is an image too large for its partition.
        const char *flag = e.fits         ? ""
                           : e.beyondFile ? "  (runs past the end of the file)"
                           : e.outside    ? "  (outside its partition)"
                                          : "  (larger than its partition)";
        MKPKG_Print(out, "  %5u %-8s %10u  0x%08X   0x%08X  %s%s\n", i, e.kind.empty() ? "-" : e.kind.c_str(), e.length,
                    e.offset, e.flash, Printable(e.name).c_str(), flag);
        if (!e.fits) {
            MKPKG_Print(out, "        refused by the tool: %s\n", Printable(e.fault).c_str());
        } else if (!e.sha256.empty()) {
            MKPKG_Print(out, "        SHA-256 %s\n", e.sha256.c_str());
        }
    }
    if (r.count > PACKET_MAX_ENTRIES) {
        MKPKG_Print(out, "Warning: %u entries do not fit the head; the rest lie in the payload\n", r.count);
    }
    // The CRC is shown in hex and in signed decimal, the form the record uses: 0xFFFFFFFE appears
    // as -2.
    if (!r.crcReadable) {
        MKPKG_Print(out, "Payload CRC: unreadable\n");
    } else if (!r.hasCrcToken) {
        MKPKG_Print(out, "Payload CRC: 0x%08X (%d); the record has no CRC token\n", r.crcComputed,
                    static_cast<int32_t>(r.crcComputed));
    } else {
        MKPKG_Print(out, "Payload CRC: 0x%08X (%d), %s\n", r.crcComputed, static_cast<int32_t>(r.crcComputed),
                    r.crcMatches ? "matches the record" : "does NOT match the record");
    }
    if (r.signaturePresent) {
        MKPKG_Print(out, "Signature file: %s.sig present%s\n", Printable(r.path).c_str(),
                    r.signatureNewer ? "" : " (older than the package: it may sign other bytes)");
    } else {
        MKPKG_Print(out, "Signature file: none\n");
    }
}

std::string MKPKG_JsonText(const std::string &raw) {
    std::string utf8;
    // Bytes from 0x80 up become the two-byte UTF-8 form of the code point with the same number:
    // 0xE9 gives 0xC3 0xA9. The result is valid UTF-8 for input of any kind, which the JSON
    // library requires when it writes strings.
    for (unsigned char c : raw) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// Adds to the members the caller has already set; assigning to "file" again replaces its value and
// keeps its place in the order.
void MKPKG_ReportJson(const MKPKG_REPORT_S &r, nlohmann::ordered_json *pJson) {
    nlohmann::ordered_json &j = *pJson;
    const auto text = MKPKG_JsonText;
    j["file"] = text(r.path);
    j["size"] = r.size;
    j["head"] = {
        {"record", text(r.record)}, {"terminated", r.recordTerminated},
        {"inner", text(r.inner)},   {"second", text(r.second)},
        {"pub", text(r.pub)},       {"crc_token", r.hasCrcToken ? nlohmann::ordered_json(text(r.crcToken)) : nullptr}};
    if (r.pubValid) {
        j["version"] = {{"valid", true},
                        {"type", r.pubType},
                        {"value", r.pubValue},
                        {"c", r.pubC},
                        {"form", r.pubForm == VER_FORM_LONG ? "long" : "short"}};
    } else {
        j["version"] = {{"valid", false}};
    }
    // Created as an array explicitly, so an empty list is written as [] and not as null.
    nlohmann::ordered_json compat = nlohmann::ordered_json::array();
    for (const std::string &name : r.compat) {
        compat.push_back(text(name));
    }
    j["compat"] = compat;
    j["count"] = r.count;
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const MKPKG_ENTRY_S &e : r.entries) {
        entries.push_back(
            {{"index", e.index},
             {"kind", e.kind.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.kind)},
             {"offset", e.offset},
             {"length", e.length},
             {"flash_offset", e.flash},
             {"name", text(e.name)},
             {"sha256", e.sha256.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.sha256)},
             {"fits", e.fits},
             {"fault", e.fits ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.fault)},
             {"installed_by_all", e.installedByAll}});
    }
    j["entries"] = entries;
    // A CRC that could not be computed or was not recorded becomes null, so that a reader does not
    // take the 0 in the struct for a value.
    j["crc"] = {{"computed", r.crcReadable ? nlohmann::ordered_json(r.crcComputed) : nlohmann::ordered_json(nullptr)},
                {"expected", r.hasCrcToken ? nlohmann::ordered_json(r.crcExpected) : nlohmann::ordered_json(nullptr)},
                {"matches", r.crcMatches}};
    j["signature_file"] = r.signaturePresent;
}

// Returns 1 for a file that cannot be read and for one that is no package alike, 2 for a flagged
// package and 0 otherwise.
int MKPKG_Show(const char *pszPath, const BOARD_INFO_S *pstBoard, FILE *out) {
    MKPKG_REPORT_S report;
    std::string err;
    if (!MKPKG_ReadReport(pszPath, pstBoard, &report, &err)) {
        MKPKG_Print(stderr, "mkpkg: %s\n", Printable(err).c_str());
        return 1;
    }
    MKPKG_PrintReport(report, out);
    return MKPKG_Flagged(report) ? 2 : 0;
}
