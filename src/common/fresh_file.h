// Files the tool makes in a directory that others may write to (/tmp):
// each is made anew as the tool's own, never opened through a link or over
// a file that someone else made.
#pragma once

#include <sys/types.h>

#include <string>

// Removes whatever stands at pszPath (a file, a link, an empty directory)
// and creates a new regular file there exclusively, with exactly the
// permission bits mode. Returns its descriptor (flags: O_WRONLY or O_RDWR,
// plus O_SYNC and the like), or -1: with a reported message when the
// place cannot be cleared (a directory that holds files, say), otherwise
// with errno from the creation for the caller to report.
[[nodiscard]] int UPDATE_CreateFresh(const char *pszPath, int flags, mode_t mode);

// Removes whatever stands at pszPath (a file, a link, an empty directory)
// without following it; true when nothing stands there any more.
[[nodiscard]] bool UPDATE_ClearPlace(const char *pszPath);

// Notes that fd is the file this run made at pszPath (a program it runs
// from there later). A later note for the same path replaces the earlier.
void UPDATE_NoteMadeFile(const char *pszPath, int fd);
// Opens pszPath read-only for running it (never through a link, never
// blocking, closed on exec) when it is still the file that this run noted
// for that path: a regular file of this user with one name, writable by no
// one else. -1 otherwise.
[[nodiscard]] int UPDATE_OpenMadeFile(const char *pszPath);
// True when fd is a regular file of root with one name that no one else may
// write: a program that only root can have put there.
[[nodiscard]] bool UPDATE_IsRootOnlyFile(int fd);

// True when pszPath itself (not a link's target) is a regular file with one
// name, owned by this process's user: a file the tool made and nobody
// else can have written to.
[[nodiscard]] bool UPDATE_IsOwnFile(const char *pszPath);

// How a write of a shared status file (UPDATE_WriteStatusFile) ended.
enum UPDATE_STATUS_WRITE_E {
    UPDATE_STATUS_WRITTEN = 0,
    UPDATE_STATUS_NOT_OPENED,   // neither the file in place nor a fresh one could be opened
    UPDATE_STATUS_LOCK_BUSY,    // another process kept the lock past the wait: nothing written
    UPDATE_STATUS_NOT_WRITTEN,  // locked, but the truncation or the write failed
};

// Writes a status file that the recorder's own programs write too, each
// under an exclusive advisory lock (flock) on the open file. The file in
// place is opened without following a link and without blocking (a FIFO)
// and kept when it is the tool's own: a regular file of this user with one
// name that no one else may write to. Anything else is removed and the file
// made fresh with mode. Then the lock (waited for a while), truncation and
// the whole of data at offset 0; the lock goes with the descriptor.
[[nodiscard]] UPDATE_STATUS_WRITE_E UPDATE_WriteStatusFile(const char *pszPath, int flags, mode_t mode,
                                                           const char *pData, size_t len);
