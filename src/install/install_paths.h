// Files and commands of the installation sequence (the tool copy, the
// package in RAM and the tool's copy command: common/tool_paths.h).
#pragma once

#include "common/tool_paths.h"

inline constexpr const char *UPDATE_INSTALL_OEM_DIR = "/tmp/oem";
inline constexpr const char *UPDATE_INSTALL_CUSTOM_ZIP = "/tmp/custom.zip";

inline constexpr const char *UPDATE_CMD_RM_OEM = "rm -rf %s";
inline constexpr const char *UPDATE_CMD_REMOUNT_YAFFS2 = "mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime";
inline constexpr const char *UPDATE_CMD_REMOUNT_JFFS2 = "mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime";

inline constexpr unsigned long UPDATE_FS_TMPFS = 0x01021994;
inline constexpr unsigned long UPDATE_FS_RAMFS = 0x858458F6;
