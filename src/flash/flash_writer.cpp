#include "flash/flash_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/text.h"
#include "flash/flash_paths.h"

namespace {

// Tries in all, the first included, so a write that keeps failing pauses nine times.
constexpr int WRITE_ATTEMPTS = 10;

// Stands for the image file while a template is split into words, so that the
// file becomes exactly one word whatever it holds.
constexpr const char *FILE_MARK = "\x01";

// Fills a command from a template. format(buf, size, file) formats the
// template with the given text in the image file's place; a null file means
// the template has no file.
template <typename Format>
void BuildCmd(FLASH_CMD_S &cmd, const char *file, Format format) {
    // The template is formatted twice: here with the mark, to be cut into words in place, and into
    // szText with the real path, which stays whole for the log and the command line.
    char marked[512];
    size_t markedLen = format(marked, sizeof marked, file != nullptr ? FILE_MARK : "");
    format(cmd.szText, sizeof cmd.szText, file != nullptr ? file : "");
    // Worked out from the path's own length, so it tells the full size even where szText was too
    // small. With 60 marked characters and a path of 20 it is 60 - 1 + 20 = 79. UPDATE_RunFlashCmd
    // refuses by this number.
    cmd.fullLength = file != nullptr ? markedLen - 1 + std::strlen(file) : markedLen;
    // An empty path counts as splitting too: in the plain text it would vanish between the blanks,
    // while the word list keeps it as an empty argument.
    cmd.bFileSplits = file != nullptr && (file[0] == '\0' || std::strpbrk(file, " \t") != nullptr);
    cmd.args.clear();
    char *save = nullptr;
    for (char *word = strtok_r(marked, " \t", &save); word != nullptr; word = strtok_r(nullptr, " \t", &save)) {
        cmd.args.emplace_back(file != nullptr && std::strcmp(word, FILE_MARK) == 0 ? file : word);
    }
}

void BuildErase(FLASH_CMD_S &cmd, const char *tool, const char *dev) {
    BuildCmd(cmd, nullptr, [&](char *buf, size_t size, const char *) {
        return UPDATE_FormatText(buf, size, FLASH_FMT_ERASE, tool, dev);
    });
}

// The target and its offset are separate parameters because the planners differ: one writes
// through the whole-chip device at the partition's flash offset, the other to the partition's own
// device at 0.
void BuildNorCopy(FLASH_CMD_S &cmd, const char *tool, const FLASH_WRITE_ARGS_S &a, const char *target,
                  unsigned long flashOffset) {
    BuildCmd(cmd, a.pszFile, [&](char *buf, size_t size, const char *file) {
        return UPDATE_FormatText(buf, size, FLASH_FMT_NOR_COPY, tool, static_cast<unsigned long>(a.ulFileOffset),
                                 static_cast<unsigned long>(a.ulLength), flashOffset, file, target);
    });
}

// Fits only templates that take the device, file offset, length and file in this order, with the
// two numbers as %lu.
void BuildNandWrite(FLASH_CMD_S &cmd, const char *fmt, const FLASH_WRITE_ARGS_S &a) {
    BuildCmd(cmd, a.pszFile, [&](char *buf, size_t size, const char *file) {
        return UPDATE_FormatText(buf, size, fmt, a.pszDev, static_cast<unsigned long>(a.ulFileOffset),
                                 static_cast<unsigned long>(a.ulLength), file);
    });
}

// For templates that name no device or have it fixed in their text, so a.pszDev does not reach the
// command.
void BuildOffsetLengthFile(FLASH_CMD_S &cmd, const char *fmt, const FLASH_WRITE_ARGS_S &a) {
    BuildCmd(cmd, a.pszFile, [&](char *buf, size_t size, const char *file) {
        return UPDATE_FormatText(buf, size, fmt, static_cast<unsigned long>(a.ulFileOffset),
                                 static_cast<unsigned long>(a.ulLength), file);
    });
}

bool IsProgramArea(const BOARD_INFO_S *board, const char *dev) {
    return UPDATE_IsTargetDev(dev, board->stProgram) || UPDATE_IsTargetDev(dev, board->stActiveX);
}

// The eMMC programs run as one shell line; the image file reaches mmcwrite as
// one word (quoted when it holds anything the shell would interpret).
void BuildEmmc(FLASH_PLAN_S &plan, const BOARD_INFO_S *board, const FLASH_WRITE_ARGS_S &a) {
    FLASH_CMD_S &cmd = plan.stWrite;
    cmd.args.clear();
    cmd.bFileSplits = false;
    if (UPDATE_IsTargetDev(a.pszDev, board->stConfig)) {
        UPDATE_CopyText(cmd.szText, FLASH_CMD_CLEAR_RUNTIME);
    } else {
        char quoted[UPDATE_CMD_MAX];
        bool quotedOk = UPDATE_ShellWord(a.pszFile, quoted, sizeof quoted);
        bool fs = IsProgramArea(board, a.pszDev);
        size_t len =
            UPDATE_FormatText(cmd.szText, sizeof cmd.szText, fs ? FLASH_FMT_MMCWRITE_FS : FLASH_FMT_MMCWRITE_RAW,
                              quoted, a.ulFileOffset, a.ulLength, a.ulFlashOffset, a.ulPartSize);
        // A line cut short would name another file (or lose the numbers): never run it.
        cmd.fullLength = quotedOk && len < sizeof cmd.szText - 1 ? len : UPDATE_CMD_MAX;
        return;
    }
    cmd.fullLength = std::strlen(cmd.szText);
}

// The planners set only what their branch needs and rely on these defaults for the rest, so this
// has to run before they fill anything in. A new plan field needs its default here as well.
void ResetPlan(FLASH_PLAN_S *plan, FLASH_BRANCH_E branch) {
    plan->eBranch = branch;
    plan->bClearRuntimeOnly = false;
    plan->bErase = false;
    plan->stErase = FLASH_CMD_S{};
    plan->bWrite = false;
    plan->stWrite = FLASH_CMD_S{};
    plan->pszConsoleTag = nullptr;
    plan->bSetSyncMmap = false;
    plan->pszEmmcLogFmt = "update CMD :%s\n";
    // With this kind FLASH_ReadBack returns 0 without opening anything. The eMMC configuration
    // case keeps it, since no image bytes land there.
    plan->stReadBack = FLASH_READBACK_S{FLASH_READBACK_NONE, nullptr, nullptr, 0, 0, 0, false};
}

// The image as the write command lays it out on dev.
void SetReadBack(FLASH_PLAN_S *plan, FLASH_READBACK_E kind, const char *dev, const FLASH_WRITE_ARGS_S &a,
                 uint64_t devOffset) {
    // NAND partitions and UBI volumes were erased whole first: past the image they read erased.
    bool restErased = kind != FLASH_READBACK_RANGE;
    plan->stReadBack = FLASH_READBACK_S{kind, dev, a.pszFile, a.ulFileOffset, a.ulLength, devOffset, restErased};
}

// The range of a write on the whole chip or card is read back against the
// layout slot of the partition it was checked for.
void BoundToSlot(FLASH_PLAN_S *plan, const BOARD_INFO_S *board, const char *dev) {
    if (board->pstLayout == nullptr) {
        return;
    }
    for (const BOARD_KIND_S &kind : BOARD_KINDS) {
        if (UPDATE_IsTargetDev(dev, board->*kind.target)) {
            const PARTITION_INFO_S &part = board->pstLayout->astSlot[kind.slot];
            plan->stReadBack.bInSlot = true;
            plan->stReadBack.ulSlotOffset = part.Offset;
            plan->stReadBack.ulSlotSize = part.Size;
            return;
        }
    }
}

// A partition that is only erased reads erased from end to end.
void SetReadBackErased(FLASH_PLAN_S *plan, const char *dev) {
    // A length of 0 means no image file is opened, so the null name is not used. The NAND kind
    // also serves an erased NOR partition, because its walk accepts a device without bad-block
    // support.
    plan->stReadBack = FLASH_READBACK_S{FLASH_READBACK_NAND, dev, nullptr, 0, 0, 0, true};
}

// Any value that is neither NOR nor eMMC is handled as NAND.
FLASH_BRANCH_E BranchOf(int flashType) {
    if (flashType == static_cast<int>(FLASH_TYPE_NOR)) {
        return FLASH_BRANCH_NOR;
    }
    return flashType == static_cast<int>(FLASH_TYPE_EMMC) ? FLASH_BRANCH_EMMC : FLASH_BRANCH_NAND;
}

// The pause is real time in every build; the emulator's scenario checks it.
void RetryPause() {
    sleep(1);
}

// The written partition stands whatever the variable's fate: a failure to
// set it is shown on the console and no more.
void SetSyncMmap() {
    NVRAM_ITEM_S item{};
    UPDATE_CopyText(item.szEnvName, FLASH_ENV_SYNC_MMAP);
    UPDATE_CopyText(item.szEnvValue, "1");
    (void)SetEnvToFlash(&item);
}

// An attempt that ended with status 0 counts only once its bytes read back as meant.
int ReadBack(const FLASH_PLAN_S &plan) {
    // The details are dropped here because FLASH_ReadBack has already logged them; callers need
    // only 0 or -1.
    FLASH_COMPARE_S result{};
    return FLASH_ReadBack(&plan.stReadBack, &result);
}

int RunNor(const FLASH_PLAN_S &plan) {
    UPDATE_LOG_PUTS("%s", plan.stWrite.szText);
    for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt) {
        int rc = UPDATE_RunFlashCmd(&plan.stWrite);
        if (rc == 0) {
            rc = ReadBack(plan);
        }
        if (rc == 0) {
            UPDATE_LOG_PUTS("Write flash over.\n");
            return UPDATE_OK;
        }
        UPDATE_LOG_PUTS("NOR flash write failed[%d] error [%d]\n", attempt, rc);
        if (attempt == WRITE_ATTEMPTS - 1) {
            UPDATE_LOG_PUTS("NOR flash write final failed.\n");
            return UPDATE_FAILED;
        }
        RetryPause();
    }
    return UPDATE_FAILED;
}

int RunEmmc(const FLASH_PLAN_S &plan, const char *dev) {
    UPDATE_LOG_PUTS(plan.pszEmmcLogFmt, plan.stWrite.szText);
    if (plan.stWrite.fullLength >= UPDATE_CMD_MAX || UPDATE_SystemCmd(plan.stWrite.szText) != 0) {
        UPDATE_LOG_PUTS("update %s failed!\n", dev);
        return UPDATE_FAILED;
    }
    // Flushes only: the read-back that follows tells whether the card holds the image.
    (void)UPDATE_SystemCmd(FLASH_CMD_SYNC);
    (void)UPDATE_SystemCmd(FLASH_CMD_SYNC);
    (void)UPDATE_SystemCmd(FLASH_CMD_DROP_CACHES);
    if (ReadBack(plan) != 0) {
        UPDATE_LOG_PUTS("update %s failed!\n", dev);
        return UPDATE_FAILED;
    }
    UPDATE_LOG_PUTS("Write flash over.\n");
    return UPDATE_OK;
}

int RunErase(const FLASH_PLAN_S &plan) {
    UPDATE_LOG_PUTS("%s", plan.stErase.szText);
    int rc = UPDATE_RunFlashCmd(&plan.stErase);
    if (rc != 0) {
        UPDATE_LOG("Erase flash failed, err=%d\n", rc);
        UPDATE_LOG_PUTS("Erase flash failed.\n");
    }
    return rc;
}

int RunNand(const FLASH_PLAN_S &plan) {
    if (plan.bClearRuntimeOnly) {
        // The configuration files go the same way whatever rm reports:
        // the step has always counted as done.
        (void)UPDATE_SystemCmd(FLASH_CMD_CLEAR_RUNTIME);
        UPDATE_LOG_PUTS("rm -rf /var/runtime/*.\n");
        return UPDATE_OK;
    }
    int rc = RunErase(plan);
    if (rc != 0) {
        return rc;
    }
    if (!plan.bWrite && ReadBack(plan) != 0) {
        UPDATE_LOG_PUTS("Erase flash failed.\n");
        return UPDATE_FAILED;
    }
    if (plan.bWrite) {
        if (plan.pszConsoleTag != nullptr) {
            UPDATE_PrintLine(plan.pszConsoleTag);
        }
        UPDATE_LOG_PUTS("%s", plan.stWrite.szText);
        for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt) {
            bool written = UPDATE_RunFlashCmd(&plan.stWrite) == 0;
            if (written && ReadBack(plan) == 0) {
                if (plan.bSetSyncMmap) {
                    SetSyncMmap();
                }
                break;
            }
            UPDATE_LOG_PUTS("NAND flash write failed[%d].\n", attempt);
            if (attempt == WRITE_ATTEMPTS - 1) {
                UPDATE_LOG_PUTS("NAND flash write final failed.\n");
                return UPDATE_FAILED;
            }
            RetryPause();
            // Pages that took wrong bytes cannot be programmed again before an erase.
            if (written) {
                rc = RunErase(plan);
                if (rc != 0) {
                    return rc;
                }
                UPDATE_LOG_PUTS("%s", plan.stWrite.szText);
            }
        }
    }
    UPDATE_LOG_PUTS("Write flash over.\n");
    return UPDATE_OK;
}

int RunPlan(const FLASH_PLAN_S &plan, const char *dev) {
    // What could not be read back against its slot is not written either.
    if (!FLASH_ReadBackInSlot(&plan.stReadBack)) {
        return UPDATE_FAILED;
    }
    switch (plan.eBranch) {
        case FLASH_BRANCH_NOR:
            return RunNor(plan);
        case FLASH_BRANCH_EMMC:
            return RunEmmc(plan, dev);
        case FLASH_BRANCH_NAND:
            break;
    }
    return RunNand(plan);
}

// The values are matched by position, so this list has to follow the field order of
// FLASH_WRITE_ARGS_S.
FLASH_WRITE_ARGS_S MakeArgs(const char *dev, const char *file, uint32_t partSize, int flashType, uint32_t fileOffset,
                            uint32_t length, uint32_t flashOffset) {
    return FLASH_WRITE_ARGS_S{dev, file, partSize, flashType, fileOffset, length, flashOffset};
}

}  // namespace

// Compares the names as text, so two different paths to one device do not match.
bool UPDATE_IsTargetDev(const char *pszDev, const IMAGE_TARGET_S &stTarget) {
    // The profiles mark a missing target with an empty (or null) device.
    return pszDev != nullptr && stTarget.pszDev != nullptr && stTarget.pszDev[0] != '\0' &&
           std::strcmp(pszDev, stTarget.pszDev) == 0;
}

void UPDATE_PlanWriteFlash(const BOARD_INFO_S *pstBoard, const FLASH_WRITE_ARGS_S *pstArgs,
                           const FLASH_PROBES_S *pstProbes, FLASH_PLAN_S *pstPlan) {
    const FLASH_WRITE_ARGS_S &a = *pstArgs;
    const FLASH_PROBES_S &p = *pstProbes;
    const BOARD_INFO_S *board = pstBoard;
    const bool y = p.bYaffs2, j = p.bJffs2, s = p.bSquashfs, e = p.bExt4;
    const bool programArea = y && IsProgramArea(board, a.pszDev);
    const bool ubiSystem =
        !y && !j && !s && !e &&
        (UPDATE_IsTargetDev(a.pszDev, board->stUboot) || UPDATE_IsTargetDev(a.pszDev, board->stTvConfig));
    const bool config = UPDATE_IsTargetDev(a.pszDev, board->stConfig);

    ResetPlan(pstPlan, BranchOf(a.iFlashType));
    switch (pstPlan->eBranch) {
        case FLASH_BRANCH_NOR:
            if (config) {
                BuildErase(pstPlan->stWrite, UPDATE_TOOL_COPY, a.pszDev);
                SetReadBackErased(pstPlan, a.pszDev);
            } else {
                BuildNorCopy(pstPlan->stWrite, UPDATE_TOOL_COPY, a, FLASH_DEV_CHIP, a.ulFlashOffset);
                SetReadBack(pstPlan, FLASH_READBACK_RANGE, FLASH_DEV_CHIP, a, a.ulFlashOffset);
                BoundToSlot(pstPlan, board, a.pszDev);
            }
            pstPlan->bWrite = true;
            return;
        case FLASH_BRANCH_EMMC:
            BuildEmmc(*pstPlan, board, a);
            if (!config) {
                SetReadBack(pstPlan, FLASH_READBACK_RANGE, FLASH_DEV_CARD, a, a.ulFlashOffset);
                BoundToSlot(pstPlan, board, a.pszDev);
            }
            pstPlan->bWrite = true;
            return;
        case FLASH_BRANCH_NAND:
            break;
    }
    if (config && (p.bRuntimeUbi || (!y && !j && !s))) {
        pstPlan->bClearRuntimeOnly = true;
        return;
    }
    pstPlan->bErase = true;
    BuildErase(pstPlan->stErase, UPDATE_TOOL_COPY, a.pszDev);
    if (config) {
        SetReadBackErased(pstPlan, a.pszDev);
        return;  // the configuration partition stays erased
    }
    pstPlan->bWrite = true;
    if (ubiSystem && UPDATE_IsTargetDev(a.pszDev, board->stUboot)) {
        BuildOffsetLengthFile(pstPlan->stWrite, FLASH_FMT_NANDWRITE_MBOOT, a);
        pstPlan->pszConsoleTag = "MTD_BOOTLOAD";
        // The boot loader's writer knows its partition; it is the stUboot device.
        SetReadBack(pstPlan, FLASH_READBACK_NAND, a.pszDev, a, 0);
    } else if (ubiSystem && UPDATE_IsTargetDev(a.pszDev, board->stTvConfig)) {
        BuildOffsetLengthFile(pstPlan->stWrite, FLASH_FMT_UBIUPDATEVOL, a);
        pstPlan->pszConsoleTag = "MTD_BOOTLOAD";
        SetReadBack(pstPlan, FLASH_READBACK_VOLUME, FLASH_UBI_VOLUME, a, 0);
    } else if (programArea) {
        BuildNandWrite(pstPlan->stWrite, FLASH_FMT_NANDWRITE_PROGRAM, a);
        pstPlan->pszConsoleTag = "MTD_PROGRAM";
        // The -o image carries each page's spare area.
        SetReadBack(pstPlan, FLASH_READBACK_NAND_OOB, a.pszDev, a, 0);
    } else {
        BuildNandWrite(pstPlan->stWrite, FLASH_FMT_NANDWRITE, a);
        SetReadBack(pstPlan, FLASH_READBACK_NAND, a.pszDev, a, 0);
    }
    // E does not count here: only the three flash file systems are looked at.
    pstPlan->bSetSyncMmap = !y && !j && !s && UPDATE_IsTargetDev(a.pszDev, board->stTvConfig);
}

void UPDATE_PlanWriteFlashSingle(const BOARD_INFO_S *pstBoard, const FLASH_WRITE_ARGS_S *pstArgs,
                                 FLASH_PLAN_S *pstPlan) {
    const FLASH_WRITE_ARGS_S &a = *pstArgs;
    const bool config = UPDATE_IsTargetDev(a.pszDev, pstBoard->stConfig);
    ResetPlan(pstPlan, BranchOf(a.iFlashType));
    pstPlan->pszEmmcLogFmt = "update CMD is %s\n";
    pstPlan->bWrite = true;
    switch (pstPlan->eBranch) {
        case FLASH_BRANCH_NOR:
            if (config) {
                BuildErase(pstPlan->stWrite, FLASH_TOOL_SYSTEM, a.pszDev);
                SetReadBackErased(pstPlan, a.pszDev);
            } else {
                // The raw image goes to the partition's own device at offset 0:
                // the kernel then keeps the copy inside the partition, and the
                // result does not depend on where the whole-chip device starts.
                BuildNorCopy(pstPlan->stWrite, FLASH_TOOL_SYSTEM, a, a.pszDev, 0);
                SetReadBack(pstPlan, FLASH_READBACK_RANGE, a.pszDev, a, 0);
            }
            return;
        case FLASH_BRANCH_EMMC:
            BuildEmmc(*pstPlan, pstBoard, a);
            if (!config) {
                SetReadBack(pstPlan, FLASH_READBACK_RANGE, FLASH_DEV_CARD, a, a.ulFlashOffset);
            }
            return;
        case FLASH_BRANCH_NAND:
            break;
    }
    pstPlan->bErase = true;
    BuildErase(pstPlan->stErase, FLASH_TOOL_SYSTEM, a.pszDev);
    if (config) {
        pstPlan->bWrite = false;
        SetReadBackErased(pstPlan, a.pszDev);
        return;
    }
    const bool programArea = IsProgramArea(pstBoard, a.pszDev);
    BuildNandWrite(pstPlan->stWrite, programArea ? FLASH_FMT_NANDWRITE_PROGRAM : FLASH_FMT_NANDWRITE, a);
    SetReadBack(pstPlan, programArea ? FLASH_READBACK_NAND_OOB : FLASH_READBACK_NAND, a.pszDev, a, 0);
}

int UPDATE_RunFlashCmd(const FLASH_CMD_S *pstCmd) {
    const FLASH_CMD_S &cmd = *pstCmd;
    // The same limits as the command-line splitter's, whichever way the
    // command runs, so a path is accepted or refused by one rule.
    if (cmd.fullLength >= UPDATE_CMD_MAX) {
        UPDATE_LOG_PUTS("Invalid argument: cmd len %d\n", static_cast<int>(cmd.fullLength));
        return UPDATE_CMD_FAILED;
    }
    if (!cmd.bFileSplits) {
        return UPDATE_RunCmdLine(cmd.szText);
    }
    // A blank or tab inside the image file would split it into several words:
    // hand the vector over as built, the file as one argument.
    std::vector<char *> argv;
    for (size_t i = 0; i < cmd.args.size(); ++i) {
        size_t len = cmd.args[i].size();
        if (i == UPDATE_CMD_WORD_SLOTS - 1 || len >= UPDATE_CMD_WORD_SIZE) {
            UPDATE_LOG_PUTS("Invalid argument: arg num %d arg len %d\n", static_cast<int>(i), static_cast<int>(len));
            return UPDATE_CMD_FAILED;
        }
        argv.push_back(const_cast<char *>(cmd.args[i].c_str()));
    }
    argv.push_back(nullptr);
    return UPDATE_ExecArgv(argv.data());
}

int UPDATE_WriteFlash(const BOARD_INFO_S *pstBoard, const char *pszDev, const char *pszFile, uint32_t ulPartSize,
                      int iFlashType, uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset) {
    FLASH_PROBES_S probes{};
    probes.bYaffs2 = UPDATE_IsYaffs2();
    probes.bJffs2 = UPDATE_IsJffs2();
    probes.bSquashfs = UPDATE_IsSquashfs();
    probes.bRuntimeUbi = UPDATE_IsRuntimeUbi();
    probes.bExt4 = UPDATE_IsExt4();
    FLASH_WRITE_ARGS_S args = MakeArgs(pszDev, pszFile, ulPartSize, iFlashType, ulFileOffset, ulLength, ulFlashOffset);
    FLASH_PLAN_S plan;
    UPDATE_PlanWriteFlash(pstBoard, &args, &probes, &plan);
    UPDATE_LOG_PUTS("Begin write flash, mtd:%s\n", pszDev);
    return RunPlan(plan, pszDev);
}

int UPDATE_WriteFlashSingle(const BOARD_INFO_S *pstBoard, const char *pszDev, const char *pszFile, uint32_t ulPartSize,
                            int iFlashType, uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset) {
    FLASH_WRITE_ARGS_S args = MakeArgs(pszDev, pszFile, ulPartSize, iFlashType, ulFileOffset, ulLength, ulFlashOffset);
    FLASH_PLAN_S plan;
    UPDATE_PlanWriteFlashSingle(pstBoard, &args, &plan);
    UPDATE_LOG_PUTS("Begin write flash, mtd:%s\n", pszDev);
    return RunPlan(plan, pszDev);
}

// Looks only at the first line, up to 255 characters, and matches anywhere in it, so
// "rootfstype=jffs2" answers for "jffs2". A command that cannot be started or prints nothing
// counts as a no.
bool UPDATE_ProbeCommandLine(const char *pszCmd, const char *pszWord) {
    UPDATE_UniquePipe pipe(popen(pszCmd, "r"));
    if (!pipe) {
        return false;
    }
    char line[256];
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return false;
    }
    return std::strstr(line, pszWord) != nullptr;
}

bool UPDATE_IsYaffs2() {
    return UPDATE_ProbeCommandLine(FLASH_CMD_CAT_CMDLINE, "yaffs2");
}
bool UPDATE_IsJffs2() {
    return UPDATE_ProbeCommandLine(FLASH_CMD_CAT_CMDLINE, "jffs2");
}
bool UPDATE_IsSquashfs() {
    return UPDATE_ProbeCommandLine(FLASH_CMD_CAT_CMDLINE, "squashfs");
}
bool UPDATE_IsExt4() {
    return UPDATE_ProbeCommandLine(FLASH_CMD_CAT_CMDLINE, "ext4");
}

bool UPDATE_ProbeMounts(const char *pszPath) {
    UPDATE_UniqueFile mounts(std::fopen(pszPath, "r"));
    if (!mounts) {
        UPDATE_LOG_PUTS("fopen %s is error \r", pszPath);
        return false;
    }
    // Long lines arrive in pieces of up to 49 characters. The text looked for has 19 and stands at
    // the start of a mount line, so it falls whole into that line's first piece.
    char piece[50];
    while (std::fgets(piece, sizeof piece, mounts.get()) != nullptr) {
        if (std::strstr(piece, FLASH_RUNTIME_UBI_MOUNT) != nullptr) {
            return true;
        }
    }
    return false;
}

bool UPDATE_IsRuntimeUbi() {
    return UPDATE_ProbeMounts(FLASH_FILE_MOUNTS);
}

bool SetEnvToFlash(const NVRAM_ITEM_S *pstItem) {
    UPDATE_UniqueFd nvram(open(FLASH_DEV_NVRAM, O_RDWR));
    if (!nvram.Valid()) {
        UPDATE_Print("open %s failed in %s at line %d\n", FLASH_DEV_NVRAM, "SetEnvToFlash", __LINE__);
        return false;
    }
    if (MTD_SetNvram(nvram.Get(), pstItem) < 0) {
        UPDATE_Print("Failed to set nvram value(%.*s) of %.*s, errno(%s)\n",
                     static_cast<int>(UPDATE_FieldLength(pstItem->szEnvValue, sizeof pstItem->szEnvValue)),
                     pstItem->szEnvValue,
                     static_cast<int>(UPDATE_FieldLength(pstItem->szEnvName, sizeof pstItem->szEnvName)),
                     pstItem->szEnvName, std::strerror(errno));
        return false;
    }
    return true;
}

// Counts lines such as "mtd0: ..."; the heading line starts with "dev:" and is left out. A file
// that cannot be opened gives 0, the same as no devices.
int UPDATE_CountMtdIn(const char *pszPath) {
    UPDATE_UniqueFile mtd(std::fopen(pszPath, "r"));
    if (!mtd) {
        UPDATE_LOG_PUTS("Failed to open %s\n", std::strerror(errno));
        return 0;
    }
    int count = 0;
    char piece[512];
    while (std::fgets(piece, sizeof piece, mtd.get()) != nullptr) {
        if (std::strncmp(piece, "mtd", 3) == 0) {
            ++count;
        }
    }
    return count;
}

int UPDATE_CountMtd() {
    return UPDATE_CountMtdIn(FLASH_FILE_MTD);
}

void UPDATE_KillJffs2Gc() {
    int count = UPDATE_CountMtd();
    for (int i = 0; i < count; ++i) {
        char cmd[512];
        UPDATE_FormatText(cmd, sizeof cmd, FLASH_FMT_KILL_JFFS2_GC, i);
        UPDATE_LOG_PUTS("kill cmd %s\n", cmd);
        (void)UPDATE_SystemCmd(cmd);  // a device without its collector thread has none to stop
    }
}
