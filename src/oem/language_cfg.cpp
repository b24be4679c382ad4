#include "oem/language_cfg.h"

#include <fcntl.h>
#include <mxml.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/runner.h"
#include "common/text.h"
#include "oem/oem_paths.h"
#include "oem/oem_resource.h"

// Rows are found by their code, not by position: 31 stands before 30 and 37 before 36. The rows
// left unfilled are zero, so they carry code 0 with an empty name.
const LANGUAGE_INFO_S g_astLanguageInfo[UPDATE_LANG_TABLE_ROWS] = {
    {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"},  {3, "JA"},     {4, "KO"},  {5, "FR"},  {6, "ES"},  {7, "RU"},
    {8, "DE"},  {9, "FA"},  {10, "PL"},    {11, "ID"},    {12, "TH"}, {13, "PT"}, {14, "AR"}, {15, "IW"},
    {16, "IT"}, {17, "EL"}, {18, "CS"},    {19, "TR"},    {20, "DA"}, {21, "NO"}, {22, "RO"}, {23, "DU"},
    {24, "SK"}, {25, "HU"}, {26, "BUL"},   {27, "CRO"},   {28, "LV"}, {29, "UK"}, {31, "VN"}, {30, "SER"},
    {32, "UZ"}, {33, "KK"}, {34, "ES_MX"}, {35, "PT_BR"}, {37, "SV"}, {36, "FI"},
};

namespace {

struct FileCloser {
    void operator()(FILE *file) const { (void)std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct XmlDeleter {
    void operator()(mxml_node_t *node) const { mxmlDelete(node); }
};
using XmlTree = std::unique_ptr<mxml_node_t, XmlDeleter>;

}  // namespace

// Converts without errno or an error result: text with no digits gives 0. A minus sign wraps
// modulo 2^32, so "-5" gives 4294967291, while a magnitude above UINT32_MAX gives UINT32_MAX
// whatever the sign.
uint32_t UPDATE_ParseU32(const char *pszText) {
    const char *p = pszText;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint64_t value = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // The clamp below keeps value within 32 bits before each step, so ten times it plus a
        // digit cannot overflow 64 bits.
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) {
            saturated = true;
            value = UINT32_MAX;
        }
    }
    if (saturated) {
        return UINT32_MAX;
    }
    uint32_t result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

// strtok_r skips empty fields, so "6,,1" stores 6 and 1 next to each other. Slots without a field
// keep their old contents; the caller must have initialised them.
void UPDATE_ParseNumList(char *pszText, size_t maxCount, uint32_t *pulValues) {
    if (pszText == nullptr || pulValues == nullptr) {
        return;
    }
    size_t count = 0;
    char *save = nullptr;
    for (char *field = strtok_r(pszText, ",", &save); field != nullptr && count < maxCount;
         field = strtok_r(nullptr, ",", &save)) {
        pulValues[count++] = UPDATE_ParseU32(field);
    }
}

bool UPDATE_IsAllZero(const uint32_t *pulValues, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (pulValues[i] != 0) {
            return false;
        }
    }
    return true;
}

bool UPDATE_IsLangSupported(const uint32_t *pulSupportSet, uint8_t code) {
    if (code > 128) {
        return false;
    }
    size_t word = code / 32u;
    if (word > 3) {
        return false;
    }
    return ((pulSupportSet[word] >> (code % 32u)) & 1u) != 0;
}

const char *UPDATE_GetLangName(uint8_t code) {
    for (const LANGUAGE_INFO_S &row : g_astLanguageInfo) {
        // The name test keeps a zero-filled row from answering for code 0.
        if (row.ulCode == code && row.szName[0] != '\0') {
            return row.szName;
        }
    }
    // A code newer than this table: the record gets an empty name rather than
    // the name of some other language.
    return "";
}

bool UPDATE_GetXmlLanguageFrom(const char *pszXmlPath, uint32_t *pulSupportSet, uint8_t *pucDefaultCode) {
    uint32_t set[UPDATE_LANG_SET_WORDS] = {};
    uint8_t code = UPDATE_LANG_NONE;
    if (access(pszXmlPath, F_OK) != 0) {
        UPDATE_LOG_PUTS("%s inexistence\n", pszXmlPath);
        return false;
    }
    XmlTree tree;
    {
        File file(std::fopen(pszXmlPath, "r"));
        if (!file) {
            UPDATE_LOG_PUTS("Failed to open file(%s)\n", pszXmlPath);
            return false;
        }
        tree.reset(mxmlLoadFile(nullptr, file.get(), MXML_NO_CALLBACK));
        if (!tree) {
            UPDATE_LOG_PUTS("XmlNode is NULL.");
            return false;
        }
    }
    mxml_node_t *custom = mxmlFindElement(tree.get(), tree.get(), "ACustomCfg", nullptr, nullptr, MXML_DESCEND);
    if (custom != nullptr) {
        const char *support = mxmlElementGetAttr(custom, "SupportLanguage");
        if (support != nullptr) {
            std::string text(support);
            UPDATE_ParseNumList(text.data(), UPDATE_LANG_SET_WORDS, set);
        }
    } else {
        UPDATE_LOG_PUTS("A custom node is NULL.");
    }
    mxml_node_t *current = mxmlFindElement(tree.get(), tree.get(), "CurLanguage", nullptr, nullptr, MXML_DESCEND);
    if (current != nullptr) {
        const char *text = mxmlGetText(current, nullptr);
        if (text != nullptr) {
            code = static_cast<uint8_t>(UPDATE_ParseU32(text) & 0xffu);
        }
    } else {
        UPDATE_LOG_PUTS("Current language node is NULL.");
    }
    if (code == UPDATE_LANG_NONE && UPDATE_IsAllZero(set, UPDATE_LANG_SET_WORDS)) {
        UPDATE_LOG_PUTS("Default and support language are inexistence.");
        return false;
    }
    if (!UPDATE_IsLangSupported(set, code)) {
        UPDATE_LOG_PUTS("Default language(%u) is not in support language(%u/%u/%u/%u).\n", code, set[0], set[1], set[2],
                        set[3]);
        return false;
    }
    std::memcpy(pulSupportSet, set, sizeof set);
    *pucDefaultCode = code;
    return true;
}

std::string UPDATE_FormatLanguageRecord(uint8_t defaultCode, const uint32_t *pulSupportSet) {
    char lines[5][UPDATE_LANG_LINE_SIZE] = {};
    UPDATE_CopyText(lines[0], "@@");
    UPDATE_CopyText(lines[1], "E_CONFIG_VER:1.00");
    UPDATE_FormatText(lines[2], sizeof lines[2], "DEFAULT_LANGUAGE:%s", UPDATE_GetLangName(defaultCode));
    // The words are read as decimal but written as bare hexadecimal: 16 in the XML becomes 10
    // here. The longest line has 52 characters and fits its buffer.
    UPDATE_FormatText(lines[3], sizeof lines[3], "SUPPORT_LANGUAGE:%x,%x,%x,%x", pulSupportSet[0], pulSupportSet[1],
                      pulSupportSet[2], pulSupportSet[3]);
    UPDATE_CopyText(lines[4], "$$");
    std::string record;
    for (const char *line : lines) {
        record += line;
        record += "\r\n";
    }
    return record;
}

void UPDATE_LoadLanguageCfgWith(const char *pszXmlPath, const char *pszRecordPath) {
    uint32_t set[UPDATE_LANG_SET_WORDS] = {};
    uint8_t code = UPDATE_LANG_NONE;
    if (!UPDATE_GetXmlLanguageFrom(pszXmlPath, set, &code)) {
        return;
    }
    UPDATE_LOG_PUTS("Get xml language default:%u, support:%u,%u,%u,%u.\n", code, set[0], set[1], set[2], set[3]);
    {
        // Made anew: never written through a link someone put in its place.
        UPDATE_UniqueFd fd(UPDATE_CreateFresh(pszRecordPath, O_WRONLY, 0666));
        File record(fd.Valid() ? fdopen(fd.Get(), "w") : nullptr);
        if (record) {
            fd.Release();
        }
        if (!record) {
            UPDATE_LOG_PUTS("Failed to open %s.\n", pszRecordPath);
            return;
        }
        std::string text = UPDATE_FormatLanguageRecord(code, set);
        (void)std::fwrite(text.data(), 1, text.size(), record.get());
    }
    int ret = UPDATE_LoadCfgInfo(pszRecordPath);
    if (ret != 0) {
        UPDATE_LOG_PUTS("Failed to load %s, %ld.\n", pszRecordPath, static_cast<long>(ret));
    }
    char cmd[UPDATE_CMD_MAX] = {};
    if (UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_LANG_CMD_REMOVE, {pszRecordPath})) {
        (void)UPDATE_SystemCmd(cmd);
    }
}

bool UPDATE_GetXmlLanguage(uint32_t *pulSupportSet, uint8_t *pucDefaultCode) {
    return UPDATE_GetXmlLanguageFrom(UPDATE_DEVCAP_FILE, pulSupportSet, pucDefaultCode);
}

void UPDATE_LoadLanguageCfg() {
    UPDATE_LoadLanguageCfgWith(UPDATE_DEVCAP_FILE, UPDATE_LANG_RECORD);
}
