// Command line of `update`: the parser, the usage text, the start record,
// the address checks and the parameter texts for a relaunched tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/request.h"

inline constexpr const char *UPDATE_TOOL_VERSION = "v2.01";

// pvecLeftover, when given, gets the words of pszLeftover each as it came.
int UPDATE_ParseParam(int argc, char **argv, UPDATE_PARAM_S *pstParam, char *pszLeftover,
                      std::vector<std::string> *pvecLeftover = nullptr);
void UPDATE_PrintUsage();
// --help: the usage followed by the options it leaves out, one line each.
void UPDATE_PrintHelp();
// --version: the project's release and the board profile built in.
void UPDATE_PrintRelease();
void UPDATE_LogStartParam(int argc, char **argv, const UPDATE_PARAM_S *pstParam);
// True when an option that takes a value stands last, with nothing left to
// take: the line is a usage error. (The parser collects such an option as
// unknown, which would send the line to the package's tool.)
bool UPDATE_IsValueMissing(int argc, char **argv);
// Overwrites the password values of the argument vector with asterisks, so
// that the process's command line, which other processes can read, no
// longer shows it once the request holds its copy.
void UPDATE_HidePassword(int argc, char **argv);
[[nodiscard]] bool UPDATE_CheckRemoteAddr(const UPDATE_PARAM_S *pstParam);
// True for a URL of the HTTP way: http:// or https://, any case, then a host.
bool UPDATE_IsHttpUrl(const char *pszUrl);
int UPDATE_CheckIpAddr(const char *pszAddr);

// Appends to a 512-byte text at its current end, cutting at the buffer's end.
void UPDATE_BuildRelaunchParam(const UPDATE_PARAM_S *pstParam, const char *pszLeftover, char *pszText);
// The same without the leftover words (which then travel as words).
void UPDATE_BuildRelaunchFlags(const UPDATE_PARAM_S *pstParam, char *pszText);
