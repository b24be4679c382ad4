// Package builder: lays sub-image files out behind a 4096-byte head that the
// update tool's own records describe, and shows a package as the tool reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "package/board.h"

// The kinds of sub-image a package carries, each at the entry index the
// board profile gives it.
enum MKPKG_KIND_E {
    MKPKG_KIND_KERNEL = 0,
    MKPKG_KIND_PROGRAM,
    MKPKG_KIND_ACTIVEX,
    MKPKG_KIND_UBOOT,
    MKPKG_KIND_CONFIG,
    MKPKG_KIND_TOOL,
    MKPKG_KIND_CUSTOM,
    MKPKG_KIND_COUNT
};

// fprintf for the tool's reports; a failing write shows in the exit status
// of the caller's final flush.
void MKPKG_Print(FILE *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Option name of a kind ("kernel", "program", ...).
const char *MKPKG_KindName(MKPKG_KIND_E kind);
// The tool's UpdateType bit of a kind.
uint32_t MKPKG_KindBit(MKPKG_KIND_E kind);
// Layout slot of a kind's partition (-1: none, as for the tool) and the
// device the board writes it to ("-" when none).
int MKPKG_KindSlot(MKPKG_KIND_E kind);
const char *MKPKG_KindDevice(const BOARD_INFO_S *pstBoard, MKPKG_KIND_E kind);
// Kind of an option name, or MKPKG_KIND_COUNT.
MKPKG_KIND_E MKPKG_KindByName(const std::string &name);
// Entry index and default flash offset of a kind on a board; false (and a
// message) when the board has no such target.
bool MKPKG_KindTarget(const BOARD_INFO_S *pstBoard, MKPKG_KIND_E kind, uint32_t *pIndex, uint32_t *pFlash,
                      std::string *pErr);
// Whether the board's layout holds the partition the kind is written to (a
// profile may name a device for a kind its layout has no partition for: the
// tool would write that device unbounded). The tool and the customization
// archive go to no partition: true.
bool MKPKG_KindHasPartition(const BOARD_INFO_S *pstBoard, MKPKG_KIND_E kind);
// Kind whose entry is at index on the board, or MKPKG_KIND_COUNT.
MKPKG_KIND_E MKPKG_KindAtIndex(const BOARD_INFO_S *pstBoard, uint32_t index);

struct MKPKG_IMAGE_S {
    uint32_t index = 0;
    std::string path;               // file whose bytes are the sub-image
    std::string name;               // FileName; the file's base name when empty
    std::optional<uint32_t> flash;  // FlashOffset; the kind's default when unset
    uint32_t defaultFlash = 0;
};

struct MKPKG_PLAN_S {
    std::string output;
    std::string inner;   // token 0
    std::string second;  // token 1, not used by the tool
    std::string pub;     // token 2
    std::vector<std::string> compat;
    std::vector<MKPKG_IMAGE_S> images;
    std::optional<std::string> crcText;   // written instead of the computed CRC
    bool omitCrc = false;                 // record without a CRC token
    std::optional<uint32_t> count;        // SubImageCount instead of the highest index + 1
    const BOARD_INFO_S *board = nullptr;  // whose partitions the images must fit (none: not checked)
    bool allowOversize = false;           // fixtures: keep images larger than their partitions
    bool allowUnparsableVersion = false;  // fixtures: keep a public version the tool cannot parse
    bool allowForeignTool = false;        // fixtures: keep a tool the board cannot run
};

// What a package holds once written, for the summary.
struct MKPKG_CREATED_S {
    uint64_t size = 0;
    uint32_t crc = 0;
    bool removedStaleSignature = false;  // FILE.sig of the file replaced was removed
};

// Checks everything that can be checked before writing. Returns "" or the
// reason the package would be one the tool cannot read; *pIoError (when
// given) tells an input that cannot be read from a refusal.
std::string MKPKG_Validate(const MKPKG_PLAN_S &plan, bool *pIoError = nullptr);

// Writes the package. 0, or -1 with the reason in *pErr. A signature beside
// the file it replaces signs other bytes: it is removed (and *pDone says so).
int MKPKG_Create(const MKPKG_PLAN_S &plan, std::string *pErr, MKPKG_CREATED_S *pDone = nullptr);

// The machine a board's own update tool runs on (ELF e_machine), and whether
// the file is a 32-bit executable for it; the reason when it is not.
inline constexpr uint16_t MKPKG_TOOL_MACHINE = 40;  // EM_ARM: every recorder profile is 32-bit ARM
// *pUnreadable (when given) is set when the file cannot be read at all.
bool MKPKG_IsToolExecutable(const std::string &path, std::string *pWhy, bool *pUnreadable = nullptr);

// A text field with a byte the terminal would act on: "" or the reason.
std::string MKPKG_ControlCharFault(const char *what, const std::string &text);

// Shows a package: the head texts, the compatibility list, the table and
// whether the payload CRC matches. 0 when it matches, 2 when it does not,
// 1 when the package cannot be read.
int MKPKG_Show(const char *pszPath, const BOARD_INFO_S *pstBoard, FILE *out);
