// Starting the package's own update tool on a local package directory.
#pragma once

#include <string>
#include <vector>

// Runs "/tmp/busybox update -local DIR <options...> <words...> -loop" and
// waits for it. Returns the carried tool's verdict as this tool's result
// (UPDATE_ToolVerdict).
int UPDATE_LaunchLocalUpdate(const char *pszPackageDir, const char *pszOptions,
                             const std::vector<std::string> &vecWords = {});

// The argument vector of that launch: the options (this tool's own words)
// split at blanks and tabs, then the caller's words each as one argument.
std::vector<std::string> UPDATE_BuildLaunchArgs(const char *pszPackageDir, const char *pszOptions,
                                                const std::vector<std::string> &vecWords = {});

// The carried tool's exit status (or the runner's result for it) as this
// tool's result: a status an update run ends with (0, 255 to 251) passes
// through as its code; anything else (1, 127, the download codes 2 and 4,
// which a run on a local package never ends with, a kill) is a failure,
// logged with the tool's own status.
[[nodiscard]] int UPDATE_ToolVerdict(int iStatus);
