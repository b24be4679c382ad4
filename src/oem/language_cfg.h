// Language configuration: the current and supported languages of the device
// capability file, carried into the device configuration as a "CfgInfo"
// record loaded through loadtools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t UPDATE_LANG_TABLE_ROWS = 128;
inline constexpr size_t UPDATE_LANG_NAME_SIZE = 20;
inline constexpr size_t UPDATE_LANG_SET_WORDS = 4;  // 128 codes, bit c%32 of word c/32
inline constexpr uint8_t UPDATE_LANG_NONE = 255;
// Each line of the record is formatted in a buffer of this size.
inline constexpr size_t UPDATE_LANG_LINE_SIZE = 64;

struct LANGUAGE_INFO_S {
    uint32_t ulCode;
    char szName[UPDATE_LANG_NAME_SIZE];
};

// 38 filled rows, the rest zero; lookups take the first row with the code.
extern const LANGUAGE_INFO_S g_astLanguageInfo[UPDATE_LANG_TABLE_ROWS];

// Reads the capability file and writes, loads and removes the record. Failures
// are reported only.
void UPDATE_LoadLanguageCfg();

// Reads the set and the default code of the capability file; false (both
// left untouched) when the file does not give them.
[[nodiscard]] bool UPDATE_GetXmlLanguage(uint32_t *pulSupportSet, uint8_t *pucDefaultCode);

// Splits the text in place at commas and stores at most maxCount values.
void UPDATE_ParseNumList(char *pszText, size_t maxCount, uint32_t *pulValues);

[[nodiscard]] bool UPDATE_IsAllZero(const uint32_t *pulValues, size_t count);
// Whether the code's bit is set; codes beyond the set are never supported.
[[nodiscard]] bool UPDATE_IsLangSupported(const uint32_t *pulSupportSet, uint8_t code);

// Name of the first table row with the code; empty when no row has it.
[[nodiscard]] const char *UPDATE_GetLangName(uint8_t code);

// The same steps over other files; the device uses the fixed paths.
[[nodiscard]] bool UPDATE_GetXmlLanguageFrom(const char *pszXmlPath, uint32_t *pulSupportSet, uint8_t *pucDefaultCode);
void UPDATE_LoadLanguageCfgWith(const char *pszXmlPath, const char *pszRecordPath);

// The five lines of the record, each ending with "\r\n".
[[nodiscard]] std::string UPDATE_FormatLanguageRecord(uint8_t defaultCode, const uint32_t *pulSupportSet);

// Unsigned decimal conversion as the device's 32-bit C library does it:
// leading blanks and a sign allowed, stops at the first non-digit, saturates.
[[nodiscard]] uint32_t UPDATE_ParseU32(const char *pszText);
