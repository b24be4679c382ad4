/*
 * Checks a package plan and writes the package: a head with version record, compatibility list and
 * entry table, followed by the sub-images. MKPKG_Create runs MKPKG_Validate before it opens any
 * output, then lets WritePackage fill either a ".partial" file that is renamed into place or a
 * temporary file that is copied to standard output. The kind functions translate between names,
 * type bits, entry indexes and flash offsets through one table and the board profile, and
 * validation uses them too. Checks that return a string use the empty one for "no fault"; the
 * others report through pErr.
 */
#include "builder.h"

#include "package/image_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <set>

#include "common/handles.h"
#include "common/text.h"
#include "input.h"
#include "package/crc.h"
#include "package/package_format.h"
#include "package/version.h"

namespace {

struct KindRow {
    const char *name;
    uint32_t bit;  // the tool's kind: its target and the slot whose offset is the default flash offset
};

// Indexed directly by MKPKG_KIND_E, so the rows must stand in the order of that enumeration; a new
// kind needs its row at the matching place.
constexpr KindRow kKinds[MKPKG_KIND_COUNT] = {
    {"kernel", UPDATE_TYPE_KERNEL}, {"program", UPDATE_TYPE_PROGRAM}, {"activex", UPDATE_TYPE_ACTIVEX},
    {"uboot", UPDATE_TYPE_UBOOT},   {"config", UPDATE_TYPE_CONFIG},   {"tool", UPDATE_TYPE_SELF},
    {"custom", UPDATE_TYPE_OEM},
};

// The profile target of the kinds that go to a device of their own.
const IMAGE_TARGET_S *DeviceTarget(const BOARD_INFO_S *board, MKPKG_KIND_E kind) {
    const BOARD_KIND_S *row = BOARD_FindKind(kKinds[kind].bit);
    // The row holds a pointer to member, which picks the target out of this particular board's
    // profile. Null means the kind's bit has no row, not that the board lacks the partition.
    return row != nullptr ? &(board->*row->target) : nullptr;
}

// Layout slot of the default flash offset: the kind's partition; the
// customization archive's own slot; none for the tool.
int DefaultSlot(MKPKG_KIND_E kind) {
    if (kind == MKPKG_KIND_CUSTOM) {
        return LAYOUT_SLOT_CUSTOM;
    }
    const BOARD_KIND_S *row = BOARD_FindKind(kKinds[kind].bit);
    // With -1, MKPKG_KindTarget falls back to flash offset 0.
    return row != nullptr ? row->slot : -1;
}

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    // "out/Program.bin" gives "Program.bin"; a path without a slash is returned unchanged.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Validation and WritePackage both take the name from here, so the name that was measured is the
// name that gets written.
std::string EntryName(const MKPKG_IMAGE_S &image) {
    return image.name.empty() ? BaseName(image.path) : image.name;
}

// The CRC as the record writes it: the signed decimal of its bit pattern.
std::string CrcToken(uint32_t crc) {
    // 0xFFFFFFFF becomes "-1" and 0x80000000 becomes "-2147483648", which at 11 characters is the
    // longest result.
    return std::to_string(static_cast<int32_t>(crc));
}

// Joins the tokens with '$': inner "1.0", second "x", public "2.0" and CRC "-1" give
// "1.0$x$2.0$-1". With omitCrc the text ends after the public version, without a trailing '$'.
// Validation measures the same text that is later written.
std::string RecordText(const MKPKG_PLAN_S &plan, const std::string &crc) {
    std::string text = plan.inner + "$" + plan.second + "$" + plan.pub;
    if (!plan.omitCrc) {
        text += "$" + crc;
    }
    return text;
}

std::string JoinCompat(const MKPKG_PLAN_S &plan) {
    std::string list;
    for (const std::string &name : plan.compat) {
        list += (list.empty() ? "" : "$") + name;
    }
    return list;
}

// Returns an empty string when the token fits; a length of exactly max is still accepted.
std::string CheckToken(const char *what, const std::string &text, size_t max) {
    if (text.find('$') != std::string::npos) {
        return std::string(what) + " \"" + text + "\" contains '$', which separates the record's tokens";
    }
    if (text.size() > max) {
        return std::string(what) + " is " + std::to_string(text.size()) + " characters; the tool keeps at most " +
               std::to_string(max);
    }
    return "";
}

// The version check's own parser: a public version it calls invalid makes
// every recorder answer "Invalid img version" and refuse the package.
std::string CheckPub(const MKPKG_PLAN_S &plan) {
    // Tested before the version is parsed, so allowUnparsableVersion does not excuse an empty
    // version.
    if (plan.pub.empty()) {
        return "no public version given (--pub); every recorder would refuse the package as not newer";
    }
    char value[VER_VALUE_SIZE];
    char type[VER_TYPE_SIZE];
    int c = 0;
    int form = 0;
    // Only the parser's yes or no counts here; the four outputs are dropped.
    if (!plan.allowUnparsableVersion && !VER_ParseVersion(plan.pub.c_str(), value, type, &c, &form)) {
        return "public version \"" + plan.pub +
               "\" is not one the tool can parse (every recorder would answer \"Invalid img version\"); "
               "--allow-unparsable-version keeps it for a fixture";
    }
    return "";
}

// Covers the version tokens, a given CRC text, the board types and the entry names, and stops at
// the first fault. Names go through EntryName, so one derived from a file path is checked as well.
std::string CheckTexts(const MKPKG_PLAN_S &plan) {
    std::string err;
    for (const auto &[what, text] : {std::pair<const char *, const std::string *>{"inner version", &plan.inner},
                                     {"second token", &plan.second},
                                     {"public version", &plan.pub}}) {
        if (!(err = MKPKG_ControlCharFault(what, *text)).empty()) {
            return err;
        }
    }
    if (plan.crcText && !(err = MKPKG_ControlCharFault("CRC text", *plan.crcText)).empty()) {
        return err;
    }
    for (const std::string &name : plan.compat) {
        if (!(err = MKPKG_ControlCharFault("board type", name)).empty()) {
            return err;
        }
    }
    for (const MKPKG_IMAGE_S &image : plan.images) {
        std::string what = "name of entry " + std::to_string(image.index);
        if (!(err = MKPKG_ControlCharFault(what.c_str(), EntryName(image))).empty()) {
            return err;
        }
    }
    return "";
}

// Images at entries 0 and 5 need a table of 6, with 1 to 4 left as zeros. An explicit count wins.
// Indexes must already be below PACKET_MAX_ENTRIES, since index + 1 would wrap to 0 at the largest
// 32-bit value.
uint32_t TableCount(const MKPKG_PLAN_S &plan) {
    uint32_t highest = 0;
    for (const MKPKG_IMAGE_S &image : plan.images) {
        highest = std::max(highest, image.index + 1);
    }
    return plan.count.value_or(highest);
}

// Streams one file into the package, feeding the CRC; the bytes copied.
int AppendFile(int out, const std::string &outName, const std::string &path, uint32_t *pCrc, uint64_t *pCopied,
               std::string *pErr) {
    UPDATE_UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        *pErr = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    UPDATE_UniqueBuffer buf(static_cast<unsigned char *>(std::malloc(UPDATE_STREAM_BUFFER_SIZE)));
    if (!buf) {
        *pErr = "out of memory";
        return -1;
    }
    *pCopied = 0;
    // The CRC is not reset here: it carries on from the previous file, so one value spans the
    // whole payload. The byte count starts at 0 for each file.
    for (;;) {
        ssize_t n = UPDATE_ReadRetry(in.Get(), buf.get(), UPDATE_STREAM_BUFFER_SIZE);
        if (n < 0) {
            *pErr = "cannot read " + path + ": " + std::strerror(errno);
            return -1;
        }
        // A read of 0 is the end of the file and the only successful way out; an empty file
        // therefore succeeds with 0 bytes copied.
        if (n == 0) {
            return 0;
        }
        *pCrc = UPDATE_CrcUpdate(buf.get(), static_cast<size_t>(n), *pCrc);
        // A write may take only part of the buffer: if 600 of 1000 bytes go out, the next round
        // sends the remaining 400. A result of 0 counts as failure, or the loop would never end.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = UPDATE_WriteRetry(out, buf.get() + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                *pErr = "cannot write " + outName + ": " + std::strerror(errno);
                return -1;
            }
            done += w;
        }
        *pCopied += static_cast<uint64_t>(n);
    }
}

}  // namespace

std::string MKPKG_ControlCharFault(const char *what, const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would compare as negative and fall under 0x20,
        // so UTF-8 text would be refused without this cast.
        auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", u);
            return std::string(what) + " contains a control character (byte " + hex + " at position " +
                   std::to_string(i) + "), which a terminal showing it would act on";
        }
    }
    return "";
}

bool MKPKG_IsToolExecutable(const std::string &path, std::string *pWhy, bool *pUnreadable) {
    // e_ident, e_type and e_machine of a 32-bit ELF header.
    unsigned char h[20] = {};
    UPDATE_UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed open is turned into -1 so that it shares the branch for a failed read, with errno
    // still telling the cause.
    ssize_t got = fd.Valid() ? UPDATE_ReadRetry(fd.Get(), h, sizeof h) : -1;
    if (got < 0) {
        *pWhy = "cannot read " + path + ": " + std::strerror(errno);
        // The flag is only ever set to true here, so the caller has to clear it beforehand.
        if (pUnreadable != nullptr) {
            *pUnreadable = true;
        }
        return false;
    }
    // Fewer than 20 bytes counts as a wrong kind of file, not as unreadable; the fields read below
    // need the full header start.
    if (got < static_cast<ssize_t>(sizeof h) || std::memcmp(h,
                                                            "\x7f"
                                                            "ELF",
                                                            4) != 0) {
        *pWhy = path + " is not an ELF executable";
        return false;
    }
    // Byte 5 of the ELF identification gives the byte order (1 is little-endian) and byte 4 the
    // class (1 is 32-bit, 2 is 64-bit).
    const bool little = h[5] == 1;
    const auto half = [&](int at) {
        // The bytes 02 00 give 2 in a little-endian file and 0x0200 in a big-endian one, so the
        // file's own order must be applied before any comparison.
        return static_cast<uint16_t>(little ? h[at] | (h[at + 1] << 8) : (h[at] << 8) | h[at + 1]);
    };
    const uint16_t type = half(16);
    const uint16_t machine = half(18);
    if (h[4] != 1 || machine != MKPKG_TOOL_MACHINE) {
        *pWhy = path + " is a " + (h[4] == 2 ? "64" : "32") + "-bit ELF for machine " + std::to_string(machine) +
                ", not a 32-bit ARM executable (machine " + std::to_string(MKPKG_TOOL_MACHINE) + ")";
        return false;
    }
    // Position-independent executables carry the shared-object type, so both types have to pass.
    if (type != 2 && type != 3) {  // ET_EXEC, ET_DYN
        *pWhy = path + " is an ELF file of type " + std::to_string(type) + ", not an executable";
        return false;
    }
    return true;
}

void MKPKG_Print(FILE *out, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    (void)std::vfprintf(out, fmt, args);
    va_end(args);
}

// MKPKG_KIND_COUNT is what the lookups return for "no such kind", so this and its sibling
// functions accept it and give a neutral answer instead of reading past the table.
const char *MKPKG_KindName(MKPKG_KIND_E kind) {
    return kind < MKPKG_KIND_COUNT ? kKinds[kind].name : "?";
}

int MKPKG_KindSlot(MKPKG_KIND_E kind) {
    return kind < MKPKG_KIND_COUNT ? DefaultSlot(kind) : -1;
}

const char *MKPKG_KindDevice(const BOARD_INFO_S *pstBoard, MKPKG_KIND_E kind) {
    const IMAGE_TARGET_S *target = kind < MKPKG_KIND_COUNT ? DeviceTarget(pstBoard, kind) : nullptr;
    // A null device and an empty device name both mean the board has no such partition, the same
    // test MKPKG_KindTarget makes.
    return target != nullptr && target->pszDev != nullptr && target->pszDev[0] != '\0' ? target->pszDev : "-";
}

uint32_t MKPKG_KindBit(MKPKG_KIND_E kind) {
    return kind < MKPKG_KIND_COUNT ? kKinds[kind].bit : 0;
}

// Exact, case-sensitive match; MKPKG_KIND_COUNT when no name fits.
MKPKG_KIND_E MKPKG_KindByName(const std::string &name) {
    for (int k = 0; k < MKPKG_KIND_COUNT; ++k) {
        if (name == kKinds[k].name) {
            return static_cast<MKPKG_KIND_E>(k);
        }
    }
    return MKPKG_KIND_COUNT;
}

bool MKPKG_KindTarget(const BOARD_INFO_S *pstBoard, MKPKG_KIND_E kind, uint32_t *pIndex, uint32_t *pFlash,
                      std::string *pErr) {
    if (kind >= MKPKG_KIND_COUNT) {
        *pErr = "unknown sub-image kind";
        return false;
    }
    // The tool and the customization archive have no device of their own, so their entry indexes
    // are counted from the board's program index. On a false return neither *pIndex nor *pFlash
    // has been written.
    if (kind == MKPKG_KIND_TOOL) {
        *pIndex = pstBoard->stProgram.Index + UPDATE_TOOL_INDEX_OFFSET;
    } else if (kind == MKPKG_KIND_CUSTOM) {
        *pIndex = pstBoard->stProgram.Index + UPDATE_CUSTOM_INDEX_OFFSET;
    } else {
        const IMAGE_TARGET_S *target = DeviceTarget(pstBoard, kind);
        if (target == nullptr || target->pszDev == nullptr || target->pszDev[0] == '\0') {
            *pErr = std::string("the board has no ") + kKinds[kind].name + " partition";
            return false;
        }
        *pIndex = target->Index;
    }
    // The flash offset is 0 when the kind has no slot or the board has no layout; that is not an
    // error.
    int slot = DefaultSlot(kind);
    *pFlash = (slot >= 0 && pstBoard->pstLayout != nullptr) ? BOARD_SlotOffset(pstBoard, slot) : 0;
    return true;
}

bool MKPKG_KindHasPartition(const BOARD_INFO_S *pstBoard, MKPKG_KIND_E kind) {
    // These kinds answer true without a look at the layout: the tool and the archive need no
    // partition, and an unknown kind is not judged here.
    if (kind >= MKPKG_KIND_COUNT || kind == MKPKG_KIND_TOOL || kind == MKPKG_KIND_CUSTOM) {
        return true;
    }
    const int slot = DefaultSlot(kind);
    // A slot of size 0 counts as absent.
    return slot >= 0 && pstBoard->pstLayout != nullptr && BOARD_SlotSize(pstBoard, slot) != 0;
}

MKPKG_KIND_E MKPKG_KindAtIndex(const BOARD_INFO_S *pstBoard, uint32_t index) {
    for (int k = 0; k < MKPKG_KIND_COUNT; ++k) {
        uint32_t at = 0;
        uint32_t flash = 0;
        std::string err;
        // Kinds this board lacks make MKPKG_KindTarget return false and are passed over, which is
        // why the error text is dropped. If two kinds shared an index, the first in table order
        // would be returned.
        if (MKPKG_KindTarget(pstBoard, static_cast<MKPKG_KIND_E>(k), &at, &flash, &err) && at == index) {
            return static_cast<MKPKG_KIND_E>(k);
        }
    }
    return MKPKG_KIND_COUNT;
}

// Returns the first fault found, or an empty string. The I/O flag tells an input that could not be
// read from a plan that is wrong.
std::string MKPKG_Validate(const MKPKG_PLAN_S &plan, bool *pIoError) {
    bool ignored = false;
    // Binding to a local when the caller passes null lets the code below set the flag without
    // testing the pointer each time.
    bool &ioError = pIoError != nullptr ? *pIoError : ignored;
    ioError = false;
    if (plan.output.empty()) {
        return "no output file given (-o)";
    }
    for (const auto &[what, text, max] : {std::tuple{"inner version", &plan.inner, HEAD_VERSION_MAX},
                                          std::tuple{"second token", &plan.second, HEAD_SHORT_TOKEN_MAX},
                                          std::tuple{"public version", &plan.pub, HEAD_VERSION_MAX}}) {
        std::string err = CheckToken(what, *text, max);
        if (!err.empty()) {
            return err;
        }
    }
    std::string crc = plan.crcText.value_or("-2147483648");  // the longest computed token
    if (!plan.omitCrc) {
        std::string err = CheckToken("CRC text", crc, HEAD_SHORT_TOKEN_MAX);
        if (!err.empty()) {
            return err;
        }
    }
    std::string record = RecordText(plan, crc);
    // A record of exactly the field's size is refused too, because one byte is kept for the
    // terminator; the compatibility list below follows the same rule.
    if (record.size() >= PACKET_HEAD_TEXT_SIZE) {
        return "version record \"" + record + "\" is " + std::to_string(record.size()) +
               " characters; the head holds at most " + std::to_string(PACKET_HEAD_TEXT_SIZE - 1);
    }
    std::string texts = CheckTexts(plan);
    if (!texts.empty()) {
        return texts;
    }
    std::string pub = CheckPub(plan);
    if (!pub.empty()) {
        return pub;
    }

    if (plan.compat.empty()) {
        return "no compatible board type given (--compat)";
    }
    if (plan.compat.size() > static_cast<size_t>(COMPAT_MAX_NAMES)) {
        return "compatibility list has " + std::to_string(plan.compat.size()) + " names; the tool examines only " +
               std::to_string(COMPAT_MAX_NAMES);
    }
    for (const std::string &name : plan.compat) {
        if (name.empty()) {
            return "empty board type name in the compatibility list";
        }
        if (name.size() > COMPAT_NAME_MAX) {
            return "board type \"" + name + "\" is longer than the " + std::to_string(COMPAT_NAME_MAX) +
                   " characters the tool compares";
        }
    }
    if (JoinCompat(plan).size() >= PACKET_COMPAT_LIST_SIZE) {
        return "compatibility list does not fit its " + std::to_string(PACKET_COMPAT_LIST_SIZE) + " bytes";
    }

    // An explicit count without images is accepted and yields a package with an empty table and no
    // payload.
    if (plan.images.empty() && !plan.count) {
        return "no sub-image given";
    }
    std::set<uint32_t> used;
    // Starts at the payload offset rather than 0, because file offsets in the table count from the
    // beginning of the package.
    uint64_t total = PACKET_PAYLOAD_OFFSET;
    for (const MKPKG_IMAGE_S &image : plan.images) {
        // WritePackage uses the index directly on the head's table, so this bound keeps that write
        // inside the array.
        if (image.index >= PACKET_MAX_ENTRIES) {
            return "entry " + std::to_string(image.index) + " does not fit the head: it holds entries 0 to " +
                   std::to_string(PACKET_MAX_ENTRIES - 1);
        }
        // insert reports false in second when the index is already present. Unique indexes also
        // mean no entry is overwritten later and the sort in WritePackage has no ties.
        if (!used.insert(image.index).second) {
            return "two sub-images at entry " + std::to_string(image.index);
        }
        if (EntryName(image).size() >= FILE_NAME_SIZE) {
            return "name of entry " + std::to_string(image.index) + " is longer than " +
                   std::to_string(FILE_NAME_SIZE - 1) + " characters (give one with --name)";
        }
        struct stat st {};
        if (::stat(image.path.c_str(), &st) != 0) {
            ioError = true;
            return "cannot read " + image.path + ": " + std::strerror(errno);
        }
        // Directories and pipes are turned away because st_size, used for the total and the
        // partition check, describes the content only of a regular file.
        if (!S_ISREG(st.st_mode)) {
            ioError = true;
            return "cannot read " + image.path + ": not a regular file";
        }
        total += static_cast<uint64_t>(st.st_size);
        std::string toolWhy;
        if (plan.board != nullptr && !plan.allowForeignTool &&
            MKPKG_KindAtIndex(plan.board, image.index) == MKPKG_KIND_TOOL &&
            !MKPKG_IsToolExecutable(image.path, &toolWhy, &ioError)) {
            // MKPKG_IsToolExecutable sets ioError itself when the file cannot be read; the hint
            // about --allow-foreign-tool is added only when the file was read and found to be the
            // wrong kind.
            return ioError ? toolWhy
                           : "--tool: " + toolWhy +
                                 "; the recorder could not run it (--allow-foreign-tool keeps it for a fixture)";
        }
        // The tool's own check: an image larger than its partition, or placed
        // outside it, is refused on the device.
        FILE_STRUCT_S whole{};
        // The cast would turn 4 GiB + 1 into 1, so the check below runs only for sizes that fit 32
        // bits. Larger files are caught by the total after the loop.
        whole.FileLength = static_cast<uint32_t>(st.st_size);
        whole.FlashOffset = image.flash.value_or(image.defaultFlash);
        UPDATE_IMAGE_FAULT_S fault{};
        // --allow-oversize keeps a fixture larger than its partition, never one
        // placed outside it.
        if (plan.board != nullptr && static_cast<uint64_t>(st.st_size) <= UINT32_MAX &&
            !UPDATE_CheckEntry(plan.board, image.index, &whole, whole.FileLength, &fault) &&
            !(plan.allowOversize && fault.eFit == UPDATE_FIT_TOO_LARGE)) {
            char text[512];
            UPDATE_FormatImageFault(&fault, text, sizeof text);
            std::string why(text);
            why.pop_back();  // the line end
            return image.path + ": " + why + " (the tool would refuse it)";
        }
    }
    if (total > UINT32_MAX) {
        return "package would be " + std::to_string(total) + " bytes; offsets are 32-bit";
    }
    // Called only after the loop has bounded the indexes, as TableCount requires.
    uint32_t count = TableCount(plan);
    if (count == 0 || count > PACKET_MAX_ENTRIES) {
        return "sub-image count " + std::to_string(count) + " is not one the head can hold (1 to " +
               std::to_string(PACKET_MAX_ENTRIES) + ")";
    }
    // The set is ordered, so rbegin is the highest index in use. A count of 3 holds entries 0 to 2
    // and is refused with an image at entry 3.
    if (!used.empty() && *used.rbegin() >= count) {
        return "sub-image count " + std::to_string(count) + " leaves out entry " + std::to_string(*used.rbegin());
    }
    return "";
}

namespace {

// Lays the package out into the open file `out` (named `name` in messages):
// the head last, once the payload's CRC is known. False with the reason.
bool WritePackage(const MKPKG_PLAN_S &plan, int out, const std::string &name, uint32_t *pCrc, uint64_t *pSize,
                  std::string *pErr) {
    // Zeroed as a whole, so unused table entries and the rest of each text field reach the file as
    // zeros.
    auto head = std::make_unique<PACKET_HEAD_S>();
    std::memset(head.get(), 0, sizeof *head);
    // The zero head holds the place until the real one is known. pwrite does not move the file
    // position, so the seek is needed for the payload to start at its offset.
    if (::pwrite(out, head.get(), sizeof *head, 0) != static_cast<ssize_t>(sizeof *head) ||
        ::lseek(out, PACKET_PAYLOAD_OFFSET, SEEK_SET) < 0) {
        *pErr = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    std::vector<MKPKG_IMAGE_S> images = plan.images;
    // The plan is constant, so a copy is sorted. The payload follows the entry indexes whatever
    // order the images were given in, and the CRC depends on that order.
    std::sort(images.begin(), images.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
    // The running value passes from file to file and covers the payload only, not the head.
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t offset = PACKET_PAYLOAD_OFFSET;
    for (const MKPKG_IMAGE_S &image : images) {
        uint64_t copied = 0;
        if (AppendFile(out, name, image.path, &crc, &copied, pErr) != 0) {
            return false;
        }
        // Checked again with the bytes really copied, since a file may have grown after validation
        // measured it.
        if (offset + copied > UINT32_MAX) {
            *pErr = "package grew beyond 32-bit offsets while copying " + image.path;
            return false;
        }
        FILE_STRUCT_S &entry = head->astFileStruct[image.index];
        UPDATE_CopyText(entry.FileName, EntryName(image).c_str());
        // The length is what was copied, not what stat reported. Files of 100 and 50 bytes get the
        // payload offset P and P + 100, and the final size is P + 150.
        entry.FileLength = static_cast<uint32_t>(copied);
        entry.FileOffset = static_cast<uint32_t>(offset);
        entry.FlashOffset = image.flash.value_or(image.defaultFlash);
        offset += copied;
    }
    // A given CRC text replaces the token in the record, while *pCrc still reports the computed
    // value.
    std::string record = RecordText(plan, plan.crcText.value_or(CrcToken(crc)));
    UPDATE_CopyText(head->Head, record.c_str());
    UPDATE_CopyText(head->CompatList, JoinCompat(plan).c_str());
    head->SubImageCount = TableCount(plan);
    if (::pwrite(out, head.get(), sizeof *head, 0) != static_cast<ssize_t>(sizeof *head)) {
        *pErr = "cannot write the head of " + name + ": " + std::strerror(errno);
        return false;
    }
    *pCrc = crc;
    *pSize = offset;
    return true;
}

// The package laid out in a private file, then streamed to standard output:
// a pipe cannot take the head after the payload.
int CreateOnStdout(const MKPKG_PLAN_S &plan, std::string *pErr, MKPKG_CREATED_S *pDone) {
    if (::isatty(STDOUT_FILENO) == 1) {
        *pErr = "-o -: standard output is a terminal; redirect it to a file or a pipe";
        return -1;
    }
    UPDATE_UniqueFd temp(MKPKG_TempFile(pErr));
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!temp.Valid() || !WritePackage(plan, temp.Get(), "a temporary file", &crc, &size, pErr)) {
        return -1;
    }
    // WritePackage leaves the position at the end of the payload, so the copy has to start with a
    // rewind.
    if (::lseek(temp.Get(), 0, SEEK_SET) != 0 ||
        !MKPKG_CopyAll(temp.Get(), "a temporary file", STDOUT_FILENO, "standard output", pErr)) {
        // pErr came in empty from a successful validation, so if it is still empty the reason is
        // taken from errno.
        if (pErr->empty()) {
            *pErr = std::string("cannot read back a temporary file: ") + std::strerror(errno);
        }
        return -1;
    }
    if (pDone != nullptr) {
        pDone->size = size;
        pDone->crc = crc;
        // Standard output has no path, so there is no signature file beside it to remove.
        pDone->removedStaleSignature = false;
    }
    return 0;
}

}  // namespace

// Returns 0, or -1 with the reason in *pErr. pDone may be null and is filled only on success; pErr
// must not be null.
int MKPKG_Create(const MKPKG_PLAN_S &plan, std::string *pErr, MKPKG_CREATED_S *pDone) {
    *pErr = MKPKG_Validate(plan);
    if (!pErr->empty()) {
        return -1;
    }
    if (plan.output == "-") {
        return CreateOnStdout(plan, pErr, pDone);
    }
    // Written beside the target and renamed, so a failed run leaves no half package.
    std::string partial = plan.output + ".partial";
    // O_TRUNC takes over a ".partial" left by an interrupted run. Being in the same directory as
    // the target, the file can be renamed without crossing file systems.
    UPDATE_UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.Valid()) {
        *pErr = "cannot create " + partial + ": " + std::strerror(errno);
        return -1;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
    // A write error may show only at close, so the close is checked before the rename. It is
    // reached only when the package was fully written.
    if (!WritePackage(plan, out.Get(), partial, &crc, &size, pErr) || out.Close() != 0) {
        // Still empty means the close failed. The text is built before Reset and unlink, either of
        // which could change errno.
        if (pErr->empty()) {
            *pErr = "cannot write " + partial + ": " + std::strerror(errno);
        }
        out.Reset();
        ::unlink(partial.c_str());
        return -1;
    }
    if (::rename(partial.c_str(), plan.output.c_str()) != 0) {
        *pErr = "cannot rename " + partial + " to " + plan.output + ": " + std::strerror(errno);
        ::unlink(partial.c_str());
        return -1;
    }
    // A signature of the previous package would not match the new bytes. It is removed only after
    // the rename, so a failed run leaves the old package and its signature together.
    const std::string staleSig = plan.output + ".sig";
    // unlink also fails when there was no signature, so removed is true only if one was really
    // deleted.
    const bool removed = ::unlink(staleSig.c_str()) == 0;
    if (pDone != nullptr) {
        pDone->size = size;
        pDone->crc = crc;
        pDone->removedStaleSignature = removed;
    }
    return 0;
}
