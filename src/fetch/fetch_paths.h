// Every file and program that fetching a package touches on the device.
#pragma once

#include "common/tool_paths.h"

// The package and where every transfer puts it: common/tool_paths.h.

// The download's status file, read by other processes of the device (the
// progress file: common/progress.h).
inline constexpr const char *UPDATE_DOWNLOAD_STAT_FILE = "/tmp/download_stat.log";

// Beside a package that an HTTP download left: its URL and the identity of
// the file it wrote, so that only that very file is taken as downloaded.
inline constexpr const char *UPDATE_DOWNLOAD_RECORD_FILE = "/tmp/Program.bin.url";

// Clean-up after a failed download (fixed text, nothing from the request).
inline constexpr const char *UPDATE_DOWNLOAD_CLEAN_CMD = "rm -rf /tmp/Program.bin /tmp/download_stat.log";

// The BusyBox applets that fetch from a server; run by path with an argument
// vector, their standard error appended to the update log.
inline constexpr const char *UPDATE_BUSYBOX_PROGRAM = "/bin/busybox";
inline constexpr const char *UPDATE_TFTP_APPLET = "tftp";
inline constexpr const char *UPDATE_FTPGET_APPLET = "ftpget";
inline constexpr const char *UPDATE_TFTP_BLOCK_SIZE = "8192";

// The package's own update tool (UPDATE_TOOL_COPY), started on a local package directory.
inline constexpr const char *UPDATE_RELAUNCH_APPLET = "update";
