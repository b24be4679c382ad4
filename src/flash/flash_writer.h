// The flash writer: puts one image into one partition by running the
// erase and write programs that fit the board's storage and the running
// system's file systems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash/flash_readback.h"
#include "flash/mtd.h"
#include "package/board.h"

// Package installation: probes the root file system and picks among NOR
// copy, NAND write, NAND boot-loader write, UBI volume update and eMMC write.
// UPDATE_OK once the image reads back as written; a failed NAND erase gives
// its command's status, every other failure UPDATE_FAILED.
[[nodiscard]] int UPDATE_WriteFlash(const BOARD_INFO_S *pstBoard, const char *pszDev, const char *pszFile,
                                    uint32_t ulPartSize, int iFlashType, uint32_t ulFileOffset, uint32_t ulLength,
                                    uint32_t ulFlashOffset);
// Single raw image: no probing, reduced NAND choice.
[[nodiscard]] int UPDATE_WriteFlashSingle(const BOARD_INFO_S *pstBoard, const char *pszDev, const char *pszFile,
                                          uint32_t ulPartSize, int iFlashType, uint32_t ulFileOffset, uint32_t ulLength,
                                          uint32_t ulFlashOffset);

// File-system probes: true when the root or runtime file system is of that kind (false also when it is unknown).
[[nodiscard]] bool UPDATE_IsYaffs2();
[[nodiscard]] bool UPDATE_IsJffs2();
[[nodiscard]] bool UPDATE_IsSquashfs();
[[nodiscard]] bool UPDATE_IsExt4();
[[nodiscard]] bool UPDATE_IsRuntimeUbi();

// Sets one boot-loader variable through the nvram driver; false (shown on
// the console) when the driver cannot be opened or refuses it.
[[nodiscard]] bool SetEnvToFlash(const NVRAM_ITEM_S *pstItem);
// Number of "/proc/mtd" lines that begin with "mtd"; 0 when unreadable.
[[nodiscard]] int UPDATE_CountMtd();
// Stops the jffs2 garbage-collector thread of every MTD device.
void UPDATE_KillJffs2Gc();

// ---- Decisions, kept apart from running anything ----

// Probe results, as the probes give them.
struct FLASH_PROBES_S {
    bool bYaffs2;
    bool bJffs2;
    bool bSquashfs;
    bool bExt4;
    bool bRuntimeUbi;
};

struct FLASH_WRITE_ARGS_S {
    const char *pszDev;
    const char *pszFile;
    uint32_t ulPartSize;
    int iFlashType;
    uint32_t ulFileOffset;
    uint32_t ulLength;
    uint32_t ulFlashOffset;
};

// One command: its text as logged (cut at 511 characters, as the 512-byte
// command buffer holds it) and its argument vector, in which the image file
// is always exactly one argument.
struct FLASH_CMD_S {
    char szText[512];
    std::vector<std::string> args;
    size_t fullLength;  // length of the text before any cut
    bool bFileSplits;   // the image file holds a blank or tab (or is empty)
};

enum FLASH_BRANCH_E { FLASH_BRANCH_NOR, FLASH_BRANCH_EMMC, FLASH_BRANCH_NAND };

struct FLASH_PLAN_S {
    FLASH_BRANCH_E eBranch;
    // NAND with the configuration held as files: only "rm -rf /var/runtime/*".
    bool bClearRuntimeOnly;
    // NAND: erase first, then write unless the partition is to stay erased.
    bool bErase;
    FLASH_CMD_S stErase;
    bool bWrite;
    // NOR: the command under the retry loop; NAND: the write; eMMC: the shell line.
    FLASH_CMD_S stWrite;
    const char *pszConsoleTag;  // "MTD_BOOTLOAD", "MTD_PROGRAM" or null
    bool bSetSyncMmap;          // set "sync_mmap" to "1" after a successful write
    const char *pszEmmcLogFmt;  // "update CMD :%s" or "update CMD is %s"
    // What is read back after each attempt that ended with status 0.
    FLASH_READBACK_S stReadBack;
};

// The plan of UPDATE_WriteFlash for the given probe results.
void UPDATE_PlanWriteFlash(const BOARD_INFO_S *pstBoard, const FLASH_WRITE_ARGS_S *pstArgs,
                           const FLASH_PROBES_S *pstProbes, FLASH_PLAN_S *pstPlan);
// The plan of UPDATE_WriteFlashSingle.
void UPDATE_PlanWriteFlashSingle(const BOARD_INFO_S *pstBoard, const FLASH_WRITE_ARGS_S *pstArgs,
                                 FLASH_PLAN_S *pstPlan);

// Whether the device text names the target's device (an absent device never matches).
[[nodiscard]] bool UPDATE_IsTargetDev(const char *pszDev, const IMAGE_TARGET_S &stTarget);
// The substring tests behind the probes.
[[nodiscard]] bool UPDATE_ProbeCommandLine(const char *pszCmd, const char *pszWord);
[[nodiscard]] bool UPDATE_ProbeMounts(const char *pszPath);
[[nodiscard]] int UPDATE_CountMtdIn(const char *pszPath);

// Runs a command of a plan by path without a shell: its status as
// UPDATE_RunCmdLine gives it (UPDATE_CMD_FAILED for a command the splitter's
// limits refuse), 0 when it ended with status 0.
[[nodiscard]] int UPDATE_RunFlashCmd(const FLASH_CMD_S *pstCmd);
