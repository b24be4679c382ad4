// Version identity of the device and of a package: the device's version file,
// the board type and boot-loader revision, the version text comparison and
// the checks that decide whether a package may be installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.h"
#include "package/package_format.h"

inline constexpr size_t VERSION_TEXT_SIZE = 129;  // 128 characters and the NUL
inline constexpr size_t BUILD_TEXT_SIZE = 11;     // build date or time: 10 characters
inline constexpr size_t BOARD_TEXT_SIZE = 128;    // board type, boot-loader revision
inline constexpr size_t BUILD_SUFFIX_SIZE = 10;   // ".YYMMDD" date suffix
inline constexpr int COMPAT_MAX_NAMES = 64;       // names of the list examined
inline constexpr size_t COMPAT_NAME_MAX = 19;     // characters of a name compared

// The version texts that a run's later decisions (the boot environment, the
// model copy) take from its version check: the device's PUB, NEW and INN
// values and the package's public version.
struct UPDATE_VERSIONS_S {
    char szLocalPubVersion[VERSION_TEXT_SIZE];
    char szLocalNewVersion[VERSION_TEXT_SIZE];
    char szLocalInnerVersion[VERSION_TEXT_SIZE];
    char szImagePubVersion[VERSION_TEXT_SIZE];
};

// Reads PUB, NEW, INN and BUILD of "/program/.version" (or "/.version");
// false when no file opens (PUB, NEW, INN then "Unknown"). Values of missing
// lines are left as they were.
[[nodiscard]] bool UPDATE_GetCurrentVersion(char (&szPub)[VERSION_TEXT_SIZE], char (&szNew)[VERSION_TEXT_SIZE],
                                            char (&szInn)[VERSION_TEXT_SIZE], char (&szDate)[BUILD_TEXT_SIZE],
                                            char (&szTime)[BUILD_TEXT_SIZE]);

// The reader of UPDATE_GetCurrentVersion for one given file.
[[nodiscard]] bool UPDATE_ReadVersionFile(const char *pszPath, char (&szPub)[VERSION_TEXT_SIZE],
                                          char (&szNew)[VERSION_TEXT_SIZE], char (&szInn)[VERSION_TEXT_SIZE],
                                          char (&szDate)[BUILD_TEXT_SIZE], char (&szTime)[BUILD_TEXT_SIZE]);

// First line of the board's proc file; false with "Unknown" stored.
[[nodiscard]] bool UPDATE_GetBoardType(char (&szBoardType)[BOARD_TEXT_SIZE]);
[[nodiscard]] bool UPDATE_GetUbootVersion(char (&szUbootVersion)[BOARD_TEXT_SIZE]);
// First output line of a fixed command without its line end; false with
// "Unknown" stored when the command cannot start or prints nothing.
[[nodiscard]] bool UPDATE_ReadFirstLine(const char *pszCmd, char (&szLine)[BOARD_TEXT_SIZE]);

// Shapes of a version text.
enum : int { VER_FORM_SHORT = 0, VER_FORM_LONG = 1 };
inline constexpr size_t VER_VALUE_SIZE = 10;  // 9 characters
inline constexpr size_t VER_TYPE_SIZE = 7;    // 5 (short) or 6 (long) characters

// Parses a version text into Value, Type, the C flag and the form; false for
// a text that is no version.
[[nodiscard]] bool VER_ParseVersion(const char *pszVersion, char (&szValue)[VER_VALUE_SIZE],
                                    char (&szType)[VER_TYPE_SIZE], int *pC, int *pForm);

// How an image version stands against the board's; only ABOVE lets a package in.
enum VER_ORDER_E : int {
    VER_ORDER_BELOW = -1,  // older, another product Type, or a text missing
    VER_ORDER_LEVEL = 0,   // the same, or a text that is no version
    VER_ORDER_ABOVE = 1,   // newer, or either one a test build
};
[[nodiscard]] VER_ORDER_E VER_Compare(const char *pszImgVersion, const char *pszBoardVersion);

// Whether the board type is one of the list's names. Splits the list in place.
[[nodiscard]] bool UPDATE_CheckBoardCompat(char (&szCompatList)[PACKET_COMPAT_LIST_SIZE], const char *pszBoardType);

// Whether the package may be installed: UPDATE_OK, UPDATE_NOT_NEWER (versions
// unreadable or the package not newer) or UPDATE_BOARD_MISMATCH. Splits both
// texts in place and sets *puCrcNum from the record's CRC token when the
// record has one.
[[nodiscard]] UPDATE_RESULT_E UPDATE_CheckVersion(int ForceFlag, char (&szHead)[PACKET_HEAD_TEXT_SIZE],
                                                  char (&szCompatList)[PACKET_COMPAT_LIST_SIZE],
                                                  const FILE_TABLE_S *pstFileStruct, uint32_t *puCrcNum,
                                                  UPDATE_VERSIONS_S *pstVersions);

// The version record's tokens as the version check reads them.
struct UPDATE_HEAD_TOKENS_S {
    int count;  // tokens present, at most 4 counted
    char szInner[HEAD_VERSION_MAX + 1];
    char szUnused[HEAD_SHORT_TOKEN_MAX + 1];
    char szPub[HEAD_VERSION_MAX + 1];
    char szCrcSum[HEAD_SHORT_TOKEN_MAX + 1];
};
// Reads the tokens of a version record field without changing it; a record
// without a NUL ends at the field's end.
void UPDATE_ParseHead(const char (&szHead)[PACKET_HEAD_TEXT_SIZE], UPDATE_HEAD_TOKENS_S *pstTokens);

// The version record's text as a terminated string: up to its first NUL, at
// most the field's 256 bytes (a record may fill the field without one). After
// the version check has split the record, this is its first token.
inline constexpr size_t HEAD_TEXT_SIZE = PACKET_HEAD_TEXT_SIZE + 1;
void UPDATE_GetHeadText(const char (&szHead)[PACKET_HEAD_TEXT_SIZE], char (&szText)[HEAD_TEXT_SIZE]);

// What the version check knows of the device.
struct UPDATE_DEVICE_VERSION_S {
    char szPub[VERSION_TEXT_SIZE];
    char szNew[VERSION_TEXT_SIZE];
    char szInn[VERSION_TEXT_SIZE];
    char szBoardType[BOARD_TEXT_SIZE];
};

// The decision of UPDATE_CheckVersion once the device's versions are read:
// fills the held version texts, splits the package texts, checks the board
// and the versions.
[[nodiscard]] UPDATE_RESULT_E UPDATE_CheckVersionOf(const UPDATE_DEVICE_VERSION_S *pstDevice, int ForceFlag,
                                                    char (&szHead)[PACKET_HEAD_TEXT_SIZE],
                                                    char (&szCompatList)[PACKET_COMPAT_LIST_SIZE], uint32_t *puCrcNum,
                                                    UPDATE_VERSIONS_S *pstVersions);

// Reads the record's CRC token the way the package writes it: a signed
// 32-bit decimal number, saturated; its bit pattern is the CRC.
[[nodiscard]] uint32_t UPDATE_ParseCrcToken(const char *pszCrcSum);

// Appends ".YYMMDD" of the build date "YYYY-MM-DD" to the version text.
void UPDATE_FormatBuildDate(const char *pszBuildDate, char (&szSuffix)[BUILD_SUFFIX_SIZE],
                            char (&szVersion)[VERSION_TEXT_SIZE]);

// Prints the inner version (mode 0) or the full version report (mode 20).
void UPDATE_ShowVersion(int mode);

// True when the model files must be copied after this update.
[[nodiscard]] bool UPDATE_NeedCopyModel(const UPDATE_VERSIONS_S &stVersions);
