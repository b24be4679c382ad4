// The running tool's own file, and the command that copies it into RAM.
#pragma once

#include <cstddef>

// Room for the executable's path, as the link is read.
inline constexpr size_t UPDATE_SELF_PATH_SIZE = 64;

// Reads the running executable's path; false when the link cannot be read
// whole (a path of 64 characters or more is too long), with the system's
// text for the cause in *ppszWhy.
[[nodiscard]] bool UPDATE_ReadSelfPath(char (&szSelf)[UPDATE_SELF_PATH_SIZE], const char **ppszWhy);
// The "cp  -f" line that copies the file at pszSelf (quoted: one operand,
// whatever it holds) to pszTo.
void UPDATE_FormatCopySelf(const char *pszSelf, const char *pszTo, char *pszCmd, size_t size);
