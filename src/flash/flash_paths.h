// Every device node, program and command template the flash subsystem uses,
// so that what the tool touches on the device can be read in one place.
#pragma once

#include "common/tool_paths.h"

// Tool copies that carry the flashcp and flash_eraseall applets: this tool's
// copy in RAM (UPDATE_TOOL_COPY, package path) and the device's own program.
inline constexpr const char *FLASH_TOOL_SYSTEM = "/bin/busybox";  // single image

// Whole-chip NOR device, target of the package's NOR copy.
inline constexpr const char *FLASH_DEV_CHIP = "/dev/mtd0";

// The whole eMMC card: mmcwrite puts an image at its flash offset there.
inline constexpr const char *FLASH_DEV_CARD = "/dev/mmcblk0";

// Boot environment and its backup.
inline constexpr const char *FLASH_DEV_ENV = "/dev/mtd2";
inline constexpr const char *FLASH_DEV_ENV_BAK = "/dev/mtd7";

// nvram driver and its set-variable request.
inline constexpr const char *FLASH_DEV_NVRAM = "/dev/hal_nvram";
inline constexpr unsigned long FLASH_NVRAM_SET = 0x40615;

// Device programs that write NAND, UBI volumes and eMMC.
inline constexpr const char *FLASH_PROG_NANDWRITE = "/usr/sbin/nandwrite";
inline constexpr const char *FLASH_PROG_NANDWRITE_MBOOT = "/usr/sbin/nandwrite_mboot";
inline constexpr const char *FLASH_PROG_UBIUPDATEVOL = "/usr/sbin/ubiupdatevol";
inline constexpr const char *FLASH_PROG_MMCWRITE = "/var/cmdtmp/mmcwrite";
inline constexpr const char *FLASH_UBI_VOLUME = "/dev/ubi0_0";

// Kernel files read by the probes.
inline constexpr const char *FLASH_CMD_CAT_CMDLINE = "cat /proc/cmdline";
inline constexpr const char *FLASH_FILE_MOUNTS = "/proc/mounts";
inline constexpr const char *FLASH_FILE_MTD = "/proc/mtd";
inline constexpr const char *FLASH_RUNTIME_UBI_MOUNT = "ubi1_0 /var/runtime";

// Command templates.
inline constexpr const char *FLASH_FMT_ERASE = "%s flash_eraseall %s";
inline constexpr const char *FLASH_FMT_NOR_COPY = "%s flashcp -g %lu -l %lu -o %lu %s %s";
inline constexpr const char *FLASH_FMT_NANDWRITE = "/usr/sbin/nandwrite -p %s -g %lu -l %lu -m %s";
inline constexpr const char *FLASH_FMT_NANDWRITE_PROGRAM = "/usr/sbin/nandwrite -o %s -g %lu -l %lu -m %s";
inline constexpr const char *FLASH_FMT_NANDWRITE_MBOOT = "/usr/sbin/nandwrite_mboot -g %lu -l %lu -m %s";
inline constexpr const char *FLASH_FMT_UBIUPDATEVOL = "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip %lu -s %lu %s";
inline constexpr const char *FLASH_FMT_MMCWRITE_FS = "/var/cmdtmp/mmcwrite %s ext4 0x%x 0x%x 0x%x 0x%x";
inline constexpr const char *FLASH_FMT_MMCWRITE_RAW = "/var/cmdtmp/mmcwrite %s 0x%x 0x%x 0x%x 0x%x";
inline constexpr const char *FLASH_CMD_CLEAR_RUNTIME = "rm -rf /var/runtime/*";
inline constexpr const char *FLASH_CMD_SYNC = "sync";
inline constexpr const char *FLASH_CMD_DROP_CACHES = "echo 1 > /proc/sys/vm/drop_caches";
inline constexpr const char *FLASH_FMT_KILL_JFFS2_GC = "killall -9 jffs2_gcd_mtd%d";

// Boot-loader variable set after the TV configuration is written.
inline constexpr const char *FLASH_ENV_SYNC_MMAP = "sync_mmap";
