// OEM customization archive: unpacks it and hands each piece to the device's
// loaders (loadtools for the manufacturing and configuration records,
// flash_tool for the boot logo and the packed resources). The manufacturing
// record keeps the device's own identity lines from "/proc/env".
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// The loaders give UPDATE_OK, or the failing command's status as the pass
// reports it (UPDATE_FAILED where no command ran). UPDATE_LoadCustom takes the
// archive's "oem/" (or "./oem/") entries only; an archive without any loads
// nothing and succeeds.
[[nodiscard]] int UPDATE_LoadCustom(const char *pszArchivePath);
[[nodiscard]] int UPDATE_LoadManuInfo(const char *pszManuInfoPath);
// Writes the merged manufacturing information; false when either file fails.
[[nodiscard]] bool UPDATE_AdaptManuInfo(const char *pszSrcPath, const char *pszDstPath);
[[nodiscard]] int UPDATE_LoadCfgInfo(const char *pszCfgPath);
[[nodiscard]] int UPDATE_LoadLogoFile(const char *pszFileName);
[[nodiscard]] int UPDATE_LoadResFile(const char *pszFileName);

// Where the steps above work. The device always uses UPDATE_OemDeviceEnv();
// tests point the same code at directories of their own.
struct UPDATE_OEM_ENV_S {
    const char *pszUnpackDir;  // a private directory to unpack into is made here
    const char *pszWorkDir;    // its "oem" directory
    const char *pszManuInfo;   // manufacturing information from the archive
    const char *pszManuTmp;    // the merged manufacturing information
    const char *pszCfgInfo;    // configuration record from the archive
    const char *pszStageDir;   // files for flash_tool are staged here
    const char *pszProcEnv;    // the boot environment searched for identity lines
};
[[nodiscard]] const UPDATE_OEM_ENV_S *UPDATE_OemDeviceEnv();

[[nodiscard]] int UPDATE_LoadCustomIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszArchivePath);
[[nodiscard]] int UPDATE_LoadManuInfoIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszManuInfoPath);
[[nodiscard]] bool UPDATE_AdaptManuInfoIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszSrcPath,
                                          const char *pszDstPath);
[[nodiscard]] int UPDATE_LoadLogoFileIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszFileName);
[[nodiscard]] int UPDATE_LoadResFileIn(const UPDATE_OEM_ENV_S *pstEnv, const char *pszFileName);

// ---- Decisions, free of effects ----

// A manufacturing file line is read into a 512-byte buffer.
inline constexpr size_t UPDATE_MANU_LINE_SIZE = 512;
// The largest manufacturing record taken from an archive: many times the
// few dozen lines a record holds.
inline constexpr size_t UPDATE_MANU_FILE_MAX = 256 * 1024;
inline constexpr size_t UPDATE_IDENTITY_KEY_COUNT = 3;

// The identity keys in the order they are tried.
[[nodiscard]] const char *UPDATE_IdentityKey(size_t index);

// Index of the identity key that the line's key begins with, if any. The key
// is the first run of non-colon characters in the line's first 511 characters.
[[nodiscard]] std::optional<size_t> UPDATE_MatchIdentityKey(std::string_view line);

// The line that replaces an identity line, from the first line a "/proc/env"
// search printed (as read into the 512-byte buffer). Empty when the search
// printed nothing: the archive's line then stays. Always ends with a line end.
[[nodiscard]] std::string UPDATE_IdentityReplacement(std::string_view searchLine);

// The merged manufacturing text: every line copied unchanged, except identity
// lines, which are replaced by UPDATE_IdentityReplacement of what
// searchLine(keyIndex) returns. A line longer than 511 characters is still one
// line: its key is taken from its beginning and it is copied or replaced whole.
[[nodiscard]] std::string UPDATE_MergeManuText(std::string_view source,
                                               const std::function<std::string(size_t keyIndex)> &searchLine);

// Builds a command from a template whose "%s" are filled, in order, with the
// values as shell words. A command that does not fit is not built (false): a
// cut path could name another file.
[[nodiscard]] bool UPDATE_BuildOemCmd(char *pszCmd, size_t size, const char *pszTemplate, const char *const *ppszValues,
                                      size_t count);
[[nodiscard]] inline bool UPDATE_BuildOemCmd(char *pszCmd, size_t size, const char *pszTemplate,
                                             std::initializer_list<const char *> values) {
    return UPDATE_BuildOemCmd(pszCmd, size, pszTemplate, values.begin(), values.size());
}
