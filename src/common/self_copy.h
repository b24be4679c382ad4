// The running tool's own file, and its copies in RAM.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Room for the executable's path, as the link is read.
inline constexpr size_t UPDATE_SELF_PATH_SIZE = 64;

// Reads the running executable's path; false when the link cannot be read
// whole (a path of 64 characters or more is too long), with the system's
// text for the cause in *ppszWhy.
[[nodiscard]] bool UPDATE_ReadSelfPath(char (&szSelf)[UPDATE_SELF_PATH_SIZE], const char **ppszWhy);

// Copies the file at pszFrom, in this process, into a file made anew at
// pszTo (whatever stood there removed, never written through a link) with
// the permission bits mode (less the umask). Returns a read-only descriptor
// of the copy (closed on exec), no longer open for writing anywhere; -1 with
// the system's text for the cause in *ppszWhy.
[[nodiscard]] int UPDATE_CopyFresh(const char *pszFrom, const char *pszTo, mode_t mode, const char **ppszWhy);

// Copies the running executable, in this process, into a file made anew at
// pszTo (whatever stood there removed, never written through a link) with
// the permission bits mode, and notes it as this run's (UPDATE_NoteMadeFile).
// Returns a read-only descriptor of the copy (closed on exec), which is no
// longer open for writing anywhere and can be executed; -1 with the system's
// text for the cause in *ppszWhy.
[[nodiscard]] int UPDATE_CopySelf(const char *pszTo, mode_t mode, const char **ppszWhy);

// The path through which this process reaches its descriptor fd ("/proc/self/fd/N"):
// a program opened and checked is executed from there, never by its name again.
void UPDATE_DescriptorPath(int fd, char *pszPath, size_t size);
