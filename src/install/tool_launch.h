// Starting the package's own update tool on a local package directory.
#pragma once

#include <string>
#include <vector>

// Runs "/tmp/busybox update -local DIR <options...> <words...> -loop" and
// waits for it. Returns 0, or the runner's non-zero result.
int UPDATE_LaunchLocalUpdate(const char *pszPackageDir, const char *pszOptions,
                             const std::vector<std::string> &vecWords = {});

// The argument vector of that launch: the options (this tool's own words)
// split at blanks and tabs, then the caller's words each as one argument.
std::vector<std::string> UPDATE_BuildLaunchArgs(const char *pszPackageDir, const char *pszOptions,
                                                const std::vector<std::string> &vecWords = {});
