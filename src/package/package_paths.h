// Fixed paths and commands of the package, checksum and version code: what
// this part of the tool reads or creates on the device.
#pragma once

#include "common/tool_paths.h"

// Version file of the installed software; the second one is the fallback.
inline constexpr const char *UPDATE_VERSION_FILE = "/program/.version";
inline constexpr const char *UPDATE_VERSION_FILE_ROOT = "/.version";

// Board identity, read as the first output line of these commands.
inline constexpr const char *UPDATE_CMD_BOARD_TYPE = "cat /proc/board_type";
inline constexpr const char *UPDATE_CMD_UBOOT_REV = "cat /proc/uboot_rev";
