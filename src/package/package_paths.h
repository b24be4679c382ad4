// Fixed paths and commands of the package, checksum and version code: what
// this part of the tool reads or creates on the device.
#pragma once

// Version file of the installed software; the second one is the fallback.
inline constexpr const char *UPDATE_VERSION_FILE = "/program/.version";
inline constexpr const char *UPDATE_VERSION_FILE_ROOT = "/.version";

// Board identity, read as the first output line of these commands.
inline constexpr const char *UPDATE_CMD_BOARD_TYPE = "cat /proc/board_type";
inline constexpr const char *UPDATE_CMD_UBOOT_REV = "cat /proc/uboot_rev";

// Where the package's own copy of the update tool is extracted.
inline constexpr const char *UPDATE_UNPACK_TOOL_FILE = "/tmp/busybox";

// Name that every package path contains; its directory is what comes before.
inline constexpr const char *UPDATE_PACKAGE_NAME = "Program.bin";
