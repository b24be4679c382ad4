#include "package/version.h"

#include <unistd.h>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/text.h"
#include "package/board.h"
#include "package/package_paths.h"

namespace {

// Stored when a source cannot be read. VER_ParseVersion rejects this text, since neither position
// 5 ('w') nor position 6 ('n') can start a suffix.
constexpr const char *kUnknown = "Unknown";
// The version file is read in pieces of at most 127 characters.
constexpr int kVersionLineSize = 128;
constexpr size_t kProcLineSize = 256;

// Copies the next blank-delimited word of *pp into out (cut to fit) and moves
// *pp behind it. False when no word is left.
bool NextWord(const char **pp, char *out, size_t size) {
    // *pp moves only on success, so after false the caller's position and out are unchanged. The
    // casts to unsigned char keep isspace defined for bytes above 127.
    const char *p = *pp;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '\0') {
        return false;
    }
    const char *start = p;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    size_t len = static_cast<size_t>(p - start);
    // A longer word loses its tail, yet *pp still moves past all of it, so the next call does not
    // take the remainder for a word.
    if (len >= size) {
        len = size - 1;
    }
    std::memcpy(out, start, len);
    out[len] = '\0';
    *pp = p;
    return true;
}

bool HasKey(const char *line, const char *key) {
    return std::strncmp(line, key, std::strlen(key)) == 0;
}

// Character at pos of a text, NUL beyond its end.
char At(const char *text, size_t len, size_t pos) {
    return pos < len ? text[pos] : '\0';
}

// Copies n characters of text from pos into dst at dpos; a NUL ends dst there.
template <size_t N>
void CopyAt(char (&dst)[N], size_t dpos, const char *text, size_t len, size_t pos, size_t n) {
    // The bound N - 1 protects a terminator in the last element of dst. When the text ends early,
    // At delivers NULs, which shorten dst instead of reading past the text.
    for (size_t i = 0; i < n && dpos + i < N - 1; ++i) {
        dst[dpos + i] = At(text, len, pos + i);
    }
}

// Turns the class letter into the first Value character, so it outweighs the digits behind it.
// From 0 to 5 the order is D, A, T, C, then B and R alike, then E and F alike. NUL marks an
// unknown letter; lower case is not accepted.
char ClassDigit(char letter) {
    switch (letter) {
        case 'A':
            return '1';
        case 'B':
        case 'R':
            return '4';
        case 'C':
            return '3';
        case 'D':
            return '0';
        case 'E':
        case 'F':
            return '5';
        case 'T':
            return '2';
        default:
            return '\0';
    }
}

bool IsSuffixStart(char c) {
    return c == 'P' || c == 'L' || c == 'C' || c == '\0';
}

// Splits a record field at every '$' in place, without reading past the
// field; the tokens go to apszTokens (at most maxTokens). Returns their count.
int SplitField(char *field, size_t size, char **apszTokens, int maxTokens) {
    // An empty field gives one empty token, and "a$$b" gives three with the middle one empty.
    // Cutting goes on past maxTokens, so the whole field is split even when no token is stored.
    size_t end = UPDATE_FieldLength(field, size);
    int count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= end; ++i) {
        if (i == end || field[i] == '$') {
            if (i < end) {
                field[i] = '\0';
            }
            if (count < maxTokens && apszTokens != nullptr) {
                apszTokens[count] = field + start;
            }
            ++count;
            start = i + 1;
        }
    }
    return count < maxTokens ? count : maxTokens;
}

// Length of a token: up to its NUL or the field end, whichever is first.
size_t TokenLength(const char *token, const char *fieldEnd) {
    return UPDATE_FieldLength(token, static_cast<size_t>(fieldEnd - token));
}

// Copies at most size - 1 characters of a token that may end at the field end.
void CopyToken(char *out, size_t size, const char *token, const char *fieldEnd) {
    size_t len = TokenLength(token, fieldEnd);
    if (len >= size) {
        len = size - 1;
    }
    std::memcpy(out, token, len);
    out[len] = '\0';
}

// Positions 3-4 above "29", or "29" with positions 6-7 above "30".
bool IsBeyond2930(const char (&version)[VERSION_TEXT_SIZE]) {
    // In a short-form text these are the two digits before the P and the two after it: "A1230" and
    // "A1229P31" are beyond, "A1229P30" is not. The array type guarantees that positions 0 to 7
    // exist.
    int major = std::memcmp(version + 3, "29", 2);
    return major > 0 || (major == 0 && std::memcmp(version + 6, "30", 2) > 0);
}

}  // namespace

bool UPDATE_GetCurrentVersion(char (&szPub)[VERSION_TEXT_SIZE], char (&szNew)[VERSION_TEXT_SIZE],
                              char (&szInn)[VERSION_TEXT_SIZE], char (&szDate)[BUILD_TEXT_SIZE],
                              char (&szTime)[BUILD_TEXT_SIZE]) {
    const char *path = (::access(UPDATE_VERSION_FILE, F_OK) == 0) ? UPDATE_VERSION_FILE : UPDATE_VERSION_FILE_ROOT;
    return UPDATE_ReadVersionFile(path, szPub, szNew, szInn, szDate, szTime);
}

bool UPDATE_ReadVersionFile(const char *pszPath, char (&szPub)[VERSION_TEXT_SIZE], char (&szNew)[VERSION_TEXT_SIZE],
                            char (&szInn)[VERSION_TEXT_SIZE], char (&szDate)[BUILD_TEXT_SIZE],
                            char (&szTime)[BUILD_TEXT_SIZE]) {
    UPDATE_UniqueFile file(std::fopen(pszPath, "r"));
    if (!file) {
        UPDATE_LOG_PUTS("open version file error");
        UPDATE_CopyText(szPub, kUnknown);
        UPDATE_CopyText(szNew, kUnknown);
        UPDATE_CopyText(szInn, kUnknown);
        return false;
    }
    struct KeyTarget {
        const char *key;
        char *value;
    };
    const KeyTarget single[] = {{"PUB:", szPub}, {"NEW:", szNew}, {"INN:", szInn}};
    constexpr const char *kBuildKey = "BUILD:";
    char line[kVersionLineSize];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        if (HasKey(line, kBuildKey)) {
            const char *rest = line + std::strlen(kBuildKey);
            if (NextWord(&rest, szDate, sizeof szDate)) {
                NextWord(&rest, szTime, sizeof szTime);
            }
            continue;
        }
        for (const KeyTarget &entry : single) {
            if (HasKey(line, entry.key)) {
                const char *rest = line + std::strlen(entry.key);
                NextWord(&rest, entry.value, VERSION_TEXT_SIZE);
                break;
            }
        }
    }
    return true;
}

bool UPDATE_ReadFirstLine(const char *pszCmd, char (&szLine)[BOARD_TEXT_SIZE]) {
    UPDATE_UniquePipe pipe(::popen(pszCmd, "r"));
    char line[kProcLineSize] = {};
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        UPDATE_CopyText(szLine, kUnknown);
        return false;
    }
    size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') {
        line[--len] = '\0';
    }
    if (len == 0) {
        UPDATE_CopyText(szLine, kUnknown);
        return false;
    }
    UPDATE_CopyText(szLine, line);
    return true;
}

bool UPDATE_GetBoardType(char (&szBoardType)[BOARD_TEXT_SIZE]) {
    return UPDATE_ReadFirstLine(UPDATE_CMD_BOARD_TYPE, szBoardType);
}

bool UPDATE_GetUbootVersion(char (&szUbootVersion)[BOARD_TEXT_SIZE]) {
    return UPDATE_ReadFirstLine(UPDATE_CMD_UBOOT_REV, szUbootVersion);
}

bool VER_ParseVersion(const char *pszVersion, char (&szValue)[VER_VALUE_SIZE], char (&szType)[VER_TYPE_SIZE], int *pC,
                      int *pForm) {
    const char *text = pszVersion ? pszVersion : "";
    const size_t len = std::strlen(text);
    int form;
    if (IsSuffixStart(At(text, len, 5))) {
        form = VER_FORM_SHORT;
    } else if (IsSuffixStart(At(text, len, 6))) {
        form = VER_FORM_LONG;
    } else {
        return false;
    }
    const bool isLong = form == VER_FORM_LONG;
    UPDATE_CopyText(szValue, "000000000");
    UPDATE_CopyText(szType, isLong ? "000000" : "00000");
    int c = 0;

    char digit = ClassDigit(At(text, len, 0));
    if (digit == '\0') {
        return false;
    }
    szValue[0] = digit;
    const size_t typeDigits = isLong ? 3 : 2;
    CopyAt(szType, 0, text, len, 1, typeDigits);
    CopyAt(szValue, 1, text, len, 1 + typeDigits, 2);
    size_t k = 3 + typeDigits;
    const size_t cPos = typeDigits;  // where a C part's three Type characters go

    // C part starting at position at: Type c..c+2 and Value 7-8.
    auto cPart = [&](size_t at) {
        CopyAt(szType, cPos, text, len, at + 1, 3);
        CopyAt(szValue, 7, text, len, at + 4, 2);
    };
    // L part starting at position at; true when the text is valid after it.
    auto lPart = [&](size_t at) {
        CopyAt(szValue, 5, text, len, at + 1, 2);
        char next = At(text, len, at + 3);
        if (next == '\0') {
            return true;
        }
        if (next == 'C') {
            cPart(at + 3);  // a C part behind an L part leaves the flag clear
            return true;
        }
        return false;
    };

    bool valid = false;
    switch (At(text, len, k)) {
        case '\0':
            valid = true;
            break;
        case 'C':
            cPart(k);
            c = 1;
            valid = true;
            break;
        case 'P': {
            CopyAt(szValue, 3, text, len, k + 1, 2);
            char next = At(text, len, k + 3);
            if (next == '\0') {
                valid = true;
            } else if (next == 'C') {
                cPart(k + 3);
                c = 1;
                valid = true;
            } else if (next == 'L') {
                valid = lPart(k + 3);
            }
            break;
        }
        case 'L':
            valid = lPart(k);
            break;
        default:
            break;
    }
    if (!valid) {
        return false;
    }
    *pC = c;
    *pForm = form;
    return true;
}

VER_ORDER_E VER_Compare(const char *pszImgVersion, const char *pszBoardVersion) {
    if (pszImgVersion == nullptr || pszBoardVersion == nullptr) {
        return VER_ORDER_BELOW;
    }
    size_t imgLen = std::strlen(pszImgVersion);
    size_t boardLen = std::strlen(pszBoardVersion);
    // Test builds are always installed.
    if ((imgLen > 0 && pszImgVersion[imgLen - 1] == 'T') || (boardLen > 0 && pszBoardVersion[boardLen - 1] == 'T')) {
        return VER_ORDER_ABOVE;
    }
    char imgValue[VER_VALUE_SIZE];
    char imgType[VER_TYPE_SIZE];
    char boardValue[VER_VALUE_SIZE];
    char boardType[VER_TYPE_SIZE];
    int imgC = 0;
    int boardC = 0;
    int imgForm = 0;
    int boardForm = 0;
    if (!VER_ParseVersion(pszImgVersion, imgValue, imgType, &imgC, &imgForm)) {
        UPDATE_LOG_PUTS("Invalid img version %s\n", pszImgVersion);
        return VER_ORDER_LEVEL;
    }
    if (!VER_ParseVersion(pszBoardVersion, boardValue, boardType, &boardC, &boardForm)) {
        UPDATE_LOG_PUTS("Invalid board version %s\n", pszBoardVersion);
        return VER_ORDER_LEVEL;
    }
    UPDATE_LOG_PUTS("Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, C %d)\n",
                    pszImgVersion, imgType, imgValue, imgC, pszBoardVersion, boardType, boardValue, boardC);
    const bool boardLong = boardForm == VER_FORM_LONG;
    size_t nType = boardLong ? 6 : 5;
    size_t nValue = 9;
    // A board version with a C part against a plain image version: product
    // Type and the first seven Value characters only.
    if (imgC != boardC && boardC == 1) {
        nType = boardLong ? 3 : 2;
        nValue = 7;
    }
    if (std::strncmp(imgType, boardType, nType) != 0) {
        return VER_ORDER_BELOW;
    }
    int cmp = std::strncmp(imgValue, boardValue, nValue);
    return cmp > 0 ? VER_ORDER_ABOVE : (cmp < 0 ? VER_ORDER_BELOW : VER_ORDER_LEVEL);
}

bool UPDATE_CheckBoardCompat(char (&szCompatList)[PACKET_COMPAT_LIST_SIZE], const char *pszBoardType) {
    const char *board = pszBoardType ? pszBoardType : "";
    char *names[COMPAT_MAX_NAMES];
    int count = SplitField(szCompatList, sizeof szCompatList, names, COMPAT_MAX_NAMES);
    const char *fieldEnd = szCompatList + sizeof szCompatList;
    for (int i = 0; i < count; ++i) {
        char name[COMPAT_NAME_MAX + 1];
        CopyToken(name, sizeof name, names[i], fieldEnd);
        UPDATE_LOG("Get compatible board type: %s, pszBoardType: %s\n", name, board);
        if (std::strncmp(board, name, COMPAT_NAME_MAX) == 0) {
            UPDATE_LOG("Board Compatible\n");
            return true;
        }
    }
    UPDATE_LOG_PUTS("Board type is not compatible.");
    return false;
}

uint32_t UPDATE_ParseCrcToken(const char *pszCrcSum) {
    // "-1" gives 0xFFFFFFFF, and "3000000000" is held at 2147483647, which is 0x7FFFFFFF. Text
    // without a leading number gives 0.
    long long value = std::strtoll(pszCrcSum, nullptr, 10);
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

void UPDATE_ParseHead(const char (&szHead)[PACKET_HEAD_TEXT_SIZE], UPDATE_HEAD_TOKENS_S *pstTokens) {
    // Splitting writes NULs into the text, so it works on a copy. The tokens point into that copy
    // and must be copied out before returning.
    char copy[PACKET_HEAD_TEXT_SIZE];
    std::memcpy(copy, szHead, sizeof copy);
    char *tokens[HEAD_TOKEN_CRC + 1];
    int count = SplitField(copy, sizeof copy, tokens, HEAD_TOKEN_CRC + 1);
    const char *end = copy + sizeof copy;
    char *fields[] = {pstTokens->szInner, pstTokens->szUnused, pstTokens->szPub, pstTokens->szCrcSum};
    const size_t sizes[] = {sizeof pstTokens->szInner, sizeof pstTokens->szUnused, sizeof pstTokens->szPub,
                            sizeof pstTokens->szCrcSum};
    // fields and sizes must stay in the order of the record's tokens. A token the record lacks
    // becomes an empty string.
    for (int i = 0; i <= HEAD_TOKEN_CRC; ++i) {
        fields[i][0] = '\0';
        if (i < count) {
            CopyToken(fields[i], sizes[i], tokens[i], end);
        }
    }
    pstTokens->count = count;
}

void UPDATE_GetHeadText(const char (&szHead)[PACKET_HEAD_TEXT_SIZE], char (&szText)[HEAD_TEXT_SIZE]) {
    size_t len = UPDATE_FieldLength(szHead, sizeof szHead);
    std::memcpy(szText, szHead, len);
    szText[len] = '\0';
}

UPDATE_RESULT_E UPDATE_CheckVersion(int ForceFlag, char (&szHead)[PACKET_HEAD_TEXT_SIZE],
                                    char (&szCompatList)[PACKET_COMPAT_LIST_SIZE], const FILE_TABLE_S *pstFileStruct,
                                    uint32_t *puCrcNum, UPDATE_VERSIONS_S *pstVersions) {
    (void)pstFileStruct;  // handed on by the worker; the decision does not read it
    UPDATE_DEVICE_VERSION_S device{};
    char date[BUILD_TEXT_SIZE] = {};
    char time[BUILD_TEXT_SIZE] = {};
    if (!UPDATE_GetCurrentVersion(device.szPub, device.szNew, device.szInn, date, time)) {
        UPDATE_LOG("get Currentversion failed!\n");
        return UPDATE_NOT_NEWER;
    }
    UPDATE_CopyText(device.szBoardType, kUnknown);
    // An unreadable board type stays "Unknown", which no list names.
    (void)UPDATE_GetBoardType(device.szBoardType);
    return UPDATE_CheckVersionOf(&device, ForceFlag, szHead, szCompatList, puCrcNum, pstVersions);
}

UPDATE_RESULT_E UPDATE_CheckVersionOf(const UPDATE_DEVICE_VERSION_S *pstDevice, int ForceFlag,
                                      char (&szHead)[PACKET_HEAD_TEXT_SIZE],
                                      char (&szCompatList)[PACKET_COMPAT_LIST_SIZE], uint32_t *puCrcNum,
                                      UPDATE_VERSIONS_S *pstVersions) {
    UPDATE_VERSIONS_S unused{};
    UPDATE_VERSIONS_S &versions = pstVersions != nullptr ? *pstVersions : unused;
    UPDATE_CopyText(versions.szLocalPubVersion, pstDevice->szPub);
    UPDATE_CopyText(versions.szLocalNewVersion, pstDevice->szNew);
    UPDATE_CopyText(versions.szLocalInnerVersion, pstDevice->szInn);

    UPDATE_HEAD_TOKENS_S head{};
    UPDATE_ParseHead(szHead, &head);
    SplitField(szHead, sizeof szHead, nullptr, 0);
    UPDATE_CopyText(versions.szImagePubVersion, head.szPub);
    if (head.count > HEAD_TOKEN_CRC && puCrcNum != nullptr) {
        *puCrcNum = UPDATE_ParseCrcToken(head.szCrcSum);
        UPDATE_LOG("crcSum:%s, *puCrcNum:%u\n", head.szCrcSum, *puCrcNum);
    }

    if (!UPDATE_CheckBoardCompat(szCompatList, pstDevice->szBoardType)) {
        return UPDATE_BOARD_MISMATCH;
    }
    if (ForceFlag == 1) {
        return UPDATE_OK;
    }
    UPDATE_LOG(
        "BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: %s, \nImage "
        "PubVersion: %s\n",
        pstDevice->szBoardType, pstDevice->szInn, head.szInner, pstDevice->szPub, head.szPub);
    if (VER_Compare(head.szPub, pstDevice->szPub) == VER_ORDER_ABOVE) {
        return UPDATE_OK;
    }
    UPDATE_LOG_PUTS("Local version bigger than or equal as update version, not need update!");
    return UPDATE_NOT_NEWER;
}

void UPDATE_FormatBuildDate(const char *pszBuildDate, char (&szSuffix)[BUILD_SUFFIX_SIZE],
                            char (&szVersion)[VERSION_TEXT_SIZE]) {
    int year = 0;
    unsigned char month = 0;
    unsigned char day = 0;
    // Fields that are not read stay 0.
    (void)std::sscanf(pszBuildDate ? pszBuildDate : "", "%d-%hhu-%hhu", &year, &month, &day);
    // Year 2031, month 4 and day 9 give ".310409"; an empty date gives ".000000".
    UPDATE_FormatText(szSuffix, sizeof szSuffix, ".%02d%02hhu%02hhu", year % 100, month, day);
    UPDATE_AppendText(szVersion, sizeof szVersion, "%.10s", szSuffix);
}

void UPDATE_ShowVersion(int mode) {
    char pub[VERSION_TEXT_SIZE] = "Unknown";
    char newVersion[VERSION_TEXT_SIZE] = "Unknown";
    char inn[VERSION_TEXT_SIZE] = "Unknown";
    char board[BOARD_TEXT_SIZE] = "Unknown";
    char uboot[BOARD_TEXT_SIZE] = "Unknown";
    char date[BUILD_TEXT_SIZE] = "";
    char time[BUILD_TEXT_SIZE] = "";
    char suffix[BUILD_SUFFIX_SIZE] = "";
    // What cannot be read is shown as "Unknown".
    (void)UPDATE_GetCurrentVersion(pub, newVersion, inn, date, time);
    (void)UPDATE_GetBoardType(board);
    (void)UPDATE_GetUbootVersion(uboot);
    UPDATE_FormatBuildDate(date, suffix, newVersion);
    if (mode == 0) {
        UPDATE_Print("Inerversion: %s\n", inn);
    } else if (mode == 20) {
        UPDATE_Print("Current version: %s\n", pub);
        UPDATE_Print("New Pub version: %s\n", newVersion);
        UPDATE_Print("Inerversion: %s\n", inn);
        UPDATE_Print("Board type: %s\n", board);
        UPDATE_Print("Uboot version: %s\n", uboot);
        UPDATE_Print("Build date: %s %s\n", date, time);
    }
}

bool UPDATE_NeedCopyModel(const UPDATE_VERSIONS_S &stVersions) {
    if (!BOARD_IsVersionRow(stVersions.szLocalInnerVersion)) {
        return false;
    }
    // Only an update that crosses the line gives true: local "A1229P30" with image "A1229P31"
    // does, a device already beyond it does not.
    if (IsBeyond2930(stVersions.szLocalPubVersion)) {
        return false;
    }
    if (IsBeyond2930(stVersions.szImagePubVersion)) {
        UPDATE_LOG_PUTS("\nneed to cp Mmodel to 20G\n");
        return true;
    }
    return false;
}
