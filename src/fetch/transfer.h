// Getting the package "Program.bin" to a local path: TFTP and FTP through the
// BusyBox applets, a local file, or an HTTP download; and reading its head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/request.h"
#include "fetch/transport.h"
#include "package/package_format.h"

// The fetch command as it is logged: at most 511 characters.
inline constexpr size_t UPDATE_LOAD_CMD_SIZE = 513;
// What the password looks like in the log.
inline constexpr const char *UPDATE_PASSWORD_MASK = "******";

// A prepared TFTP or FTP transfer. Every request value is one element of
// vecArgs, so no shell ever sees it; szLine is the same command for the log,
// password masked. vecArgs is empty when nothing has to run.
struct UPDATE_LOAD_CMD_S {
    char szLine[UPDATE_LOAD_CMD_SIZE];
    std::vector<std::string> vecArgs;
    // The local file the applet writes: made anew before each run, so that
    // the applet never writes through a link someone put there.
    std::string strLocalFile;
};

// Fills the remote package name and the local package path (512 bytes each).
void UPDATE_GetPackagePath(const UPDATE_PARAM_S *pstParam, char *pszName, char *pszLocalPath);

// Prepares the TFTP or FTP transfer of the package pszName in pstCmd, or for
// HTTP runs the whole download. Returns 0, or the non-zero HTTP result.
int UPDATE_MakeLoadCmd(const UPDATE_FETCH_SOURCE_S &source, const char *pszName, UPDATE_LOAD_CMD_S *pstCmd);

// The TFTP or FTP transfer of the server file pszName to pszLocalFile; false
// for a transport that has no server.
[[nodiscard]] bool UPDATE_MakeServerCmd(const UPDATE_FETCH_SOURCE_S &source, const char *pszName,
                                        const char *pszLocalFile, UPDATE_LOAD_CMD_S *pstCmd);
// The same transfer of a raw image of the single-image mode: the file is not
// made anew, and the line is the bare command with the password masked.
[[nodiscard]] bool UPDATE_MakeImageCmd(const UPDATE_FETCH_SOURCE_S &source, const char *pszRemote, const char *pszLocal,
                                       UPDATE_LOAD_CMD_S *pstCmd);
// Runs a prepared transfer up to three times, a pause after each failed run;
// true once one succeeds.
[[nodiscard]] bool UPDATE_RunServerCmd(UPDATE_LOAD_CMD_S *pstCmd);

// Fetches the package (and, in a build with package keys, checks its
// signature before anything reads it): 0 when it is in place, -1 after three
// failed TFTP or FTP runs or a refused signature, otherwise the HTTP result.
int UPDATE_GetRemoteBinFile(const UPDATE_FETCH_SOURCE_S &source, const char *pszName);

// Fetches the package and reads its first 256 bytes into pszHead and the next
// 1792 into pszCompatList. Returns 0, the fetch's result, or -1.
int UPDATE_LoadPackage(const UPDATE_FETCH_SOURCE_S &source, const char *pszName, char *pszHead, char *pszCompatList);

// Appends one argument to a command line shown in the log or on the console:
// a blank, then the value, shell-quoted when it holds anything but plain
// path characters, so the shown line reads back as the real argument list.
void UPDATE_AppendShownArg(char *pszLine, size_t size, const char *pszValue);
