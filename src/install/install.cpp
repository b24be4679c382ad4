#include "install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cleanup.h"
#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/progress.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/self_copy.h"
#include "common/status.h"
#include "common/text.h"
#include "fetch/package_auth.h"
#include "fetch/transfer.h"
#include "flash/flash_readback.h"
#include "flash/flash_writer.h"
#include "install/install_paths.h"
#include "install/tool_launch.h"
#include "oem/language_cfg.h"
#include "oem/oem_resource.h"
#include "package/board.h"

namespace {

constexpr uint32_t kAllMask = UPDATE_TYPE_ALL;
// The package copied into RAM, as every transfer leaves it.
constexpr mode_t kPackageMode = 0666;

// Puts the package back under its own name after a hand-over. When the
// package's tool left the package in place, both names are one file and
// rename() does nothing, which would keep the second name (and, once the
// package is removed, the whole package) in RAM: drop that name instead.
int RestorePackageName(const LINK_INFO_S &link) {
    struct stat linked {};
    struct stat bin {};
    if (stat(link.szLinkPath, &linked) == 0 && stat(link.szBinPath, &bin) == 0 && linked.st_dev == bin.st_dev &&
        linked.st_ino == bin.st_ino) {
        return unlink(link.szLinkPath);
    }
    return std::rename(link.szLinkPath, link.szBinPath);
}

const FILE_STRUCT_S *Entry(const UPDATE_INSTALL_S *install, uint32_t index) {
    return UPDATE_GetFileEntry(install->pstFileStruct, index);
}

void LogEntry(const FILE_STRUCT_S *e, bool show) {
    // The name field may lack its terminator; never read past it.
    char name[FILE_NAME_SIZE + 1];
    size_t len = UPDATE_FieldLength(e->FileName, FILE_NAME_SIZE);
    std::memcpy(name, e->FileName, len);
    name[len] = '\0';
    const char *fmt = "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n";
    if (show) {
        UPDATE_LOG_PUTS(fmt, name, static_cast<int>(e->FileLength), static_cast<int>(e->FileOffset),
                        static_cast<int>(e->FlashOffset));
    } else {
        UPDATE_LOG(fmt, name, static_cast<int>(e->FileLength), static_cast<int>(e->FileOffset),
                   static_cast<int>(e->FlashOffset));
    }
}

// One write step of a pass: the kind, where it goes, the console text that
// starts it (with its entry shown on the console too, or only logged), the
// text of its failure and the progress once its turn is over.
struct WriteStep {
    uint32_t bit;  // its target and slot: BOARD_KINDS
    const char *start;
    bool showEntry;
    const char *failed;
    uint32_t rateAfter;
};

const IMAGE_TARGET_S &TargetOf(const UPDATE_INSTALL_S *install, const WriteStep &step) {
    return install->pstBoard->*BOARD_FindKind(step.bit)->target;
}

int Write(const UPDATE_INSTALL_S *install, const WriteStep &step) {
    const BOARD_INFO_S *board = install->pstBoard;
    const IMAGE_TARGET_S &target = TargetOf(install, step);
    const FILE_STRUCT_S *e = Entry(install, target.Index);
    return UPDATE_WriteFlash(board, target.pszDev, install->pszBinFile,
                             BOARD_SlotSize(board, BOARD_FindKind(step.bit)->slot), static_cast<int>(board->FlashType),
                             e->FileOffset, e->FileLength, e->FlashOffset);
}

// A kind the package does not carry (length 0) is not written: writing it
// would erase the partition and leave it empty. The configuration is the
// exception, since its write only clears the partition anyway.
bool Carried(const UPDATE_INSTALL_S *install, const WriteStep &step) {
    const IMAGE_TARGET_S &target = TargetOf(install, step);
    if (Entry(install, target.Index)->FileLength != 0) {
        return true;
    }
    UPDATE_LOG_PUTS("%s not carried by the package, partition %s left as it is\n", UPDATE_SubImageName(step.bit),
                    target.pszDev);
    return false;
}

// The fixed order in which this tool writes the kinds a pass asks for. A
// failed write (the web control's too) ends the pass with its result, so that
// a later step can never turn it into a reported success.
constexpr WriteStep kWriteOrder[] = {
    {UPDATE_TYPE_KERNEL, "update uImage......", true, "update uImage failed.\n", UPDATE_RATE_KERNEL_DONE},
    {UPDATE_TYPE_PROGRAM, "update program......", false, "update program failed.\n", UPDATE_RATE_PROGRAM_DONE},
    {UPDATE_TYPE_TVCONFIG, "update tvconfig......", false, "update tvconfig failed.\n", UPDATE_RATE_TVCONFIG_DONE},
    {UPDATE_TYPE_ACTIVEX, "update web oem activex & logo......", false, "update activex failed.\n",
     UPDATE_RATE_ACTIVEX_DONE},
    {UPDATE_TYPE_UBOOT, "loading u-boot.bin....", false, "update uboot failed.\n", UPDATE_RATE_UBOOT_DONE},
};
// The configuration comes last and is written whether or not the package
// carries it (its write only clears the partition then).
constexpr WriteStep kConfig{UPDATE_TYPE_CONFIG, "loading config....", false, nullptr, 0};

// Makes sure the flash writer finds this tool as "/tmp/busybox": the file
// that this run made there (the package's tool it extracted, or an earlier
// copy), otherwise a copy of the running tool made anew.
int ProvideTool() {
    UPDATE_UniqueFd made(UPDATE_OpenMadeFile(UPDATE_TOOL_COPY));
    if (made.Valid()) {
        return 0;
    }
    // The package's tool, started by the run that extracted it, runs from
    // that very file: it is the run's copy.
    UPDATE_UniqueFd there(open(UPDATE_TOOL_COPY, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat running {};
    struct stat found {};
    if (there.Valid() && UPDATE_IsRootOnlyFile(there.Get()) && stat(UPDATE_SELF_EXE, &running) == 0 &&
        fstat(there.Get(), &found) == 0 && running.st_dev == found.st_dev && running.st_ino == found.st_ino) {
        UPDATE_NoteMadeFile(UPDATE_TOOL_COPY, there.Get());
        return 0;
    }
    const char *why = "";
#ifdef UPDATE_TEST_HOOKS
    // Test builds: stand-in flash applets for the emulator's fault scenarios,
    // copied by the run itself into the file it makes, as its own copy is.
    if (const char *from = std::getenv("UPDATE_TEST_TOOL_COPY"); from != nullptr && *from != '\0') {
        UPDATE_UniqueFd standin(UPDATE_CopyFresh(from, UPDATE_TOOL_COPY, UPDATE_TOOL_COPY_MODE, &why));
        if (!standin.Valid()) {
            UPDATE_LOG_PUTS("copy %s to %s failed, error: %s\n", from, UPDATE_TOOL_COPY, why);
            return UPDATE_FAILED;
        }
        UPDATE_NoteMadeFile(UPDATE_TOOL_COPY, standin.Get());
        return 0;
    }
#endif
    UPDATE_UniqueFd copy(UPDATE_CopySelf(UPDATE_TOOL_COPY, UPDATE_TOOL_COPY_MODE, &why));
    if (!copy.Valid()) {
        UPDATE_LOG_PUTS("copy the running tool to %s failed, error: %s\n", UPDATE_TOOL_COPY, why);
        return UPDATE_FAILED;
    }
    return 0;
}

// Puts the hard link that names the package for the package's tool: what
// stands at its place (a dangling link, a file left from another run) is
// removed first, unless it is the package itself.
int LinkPackage(LINK_INFO_S *link) {
    struct stat there {};
    struct stat bin {};
    if (lstat(link->szLinkPath, &there) == 0 && stat(link->szBinPath, &bin) == 0 && S_ISREG(there.st_mode) &&
        there.st_dev == bin.st_dev && there.st_ino == bin.st_ino) {
        return 0;
    }
    if (!UPDATE_ClearPlace(link->szLinkPath)) {
        UPDATE_LOG_PUTS("%s is in the way and cannot be removed (error %s)", link->szLinkPath, std::strerror(errno));
        return UPDATE_FAILED;
    }
    int rc = UPDATE_CreateHardLink(link);
    if (rc == 0) {
        link->bLinked = 1;
    }
    return rc;
}

// The package, copied in this process into /tmp/Program.bin made anew.
int RelocatePackage(const char *from) {
    const char *why = "";
    UPDATE_UniqueFd copy(UPDATE_CopyFresh(from, UPDATE_PACKAGE_FILE, kPackageMode, &why));
    if (!copy.Valid()) {
        UPDATE_LOG("relocate %s -> %s failed, error: %s\n", from, UPDATE_PACKAGE_FILE, why);
        return UPDATE_FAILED;
    }
    return 0;
}

int HandOver(UPDATE_INSTALL_S *install, LINK_INFO_S *link, uint32_t flags, const FILE_STRUCT_S *tool) {
    if (UPDATE_StoppedBefore("the unpack of the package's tool")) {
        return UPDATE_FAILED;
    }
    int rc = UPDATE_UnpackUpdate(tool, install->pszBinFile) ? UPDATE_OK : UPDATE_FAILED;
    if (rc != 0) {
        return rc;
    }
    flags &= ~static_cast<uint32_t>(UPDATE_TYPE_SELF);
    char param[UPDATE_PARAM_TEXT_SIZE] = {0};
    UPDATE_AppendTypeParam(flags, 0, param);
    UPDATE_AppendFlagParam(install->pstParam->ForceFlag, 0, param);
    UPDATE_LOG_PUTS("after encode, szUpdatePara: %s\n", param);

    char dir[UPDATE_PATH_SIZE] = {0};
    if (UPDATE_StoppedBefore("the hand-over")) {
        return UPDATE_FAILED;
    }
    if (UPDATE_VerifiedPath() != nullptr) {
        // The verified copy goes over with its signature, which the package's
        // tool checks again.
        if (!UPDATE_PlaceVerifiedPackage()) {
            return UPDATE_FAILED;
        }
        UPDATE_CopyText(dir, UPDATE_PACKAGE_DIR);
    } else if (UPDATE_NeedRelocate(install->pszBinFile)) {
        UPDATE_LOG_PUTS("update relocate %s -> %s\n", install->pszBinFile, UPDATE_PACKAGE_FILE);
        rc = RelocatePackage(install->pszBinFile);
        if (rc != 0) {
            return rc;
        }
        UPDATE_CopyText(dir, UPDATE_PACKAGE_DIR);
    } else {
        rc = UPDATE_GetBinDir(install->pszBinFile, dir, sizeof dir) ? UPDATE_OK : UPDATE_FAILED;
        if (rc != 0) {
            return rc;
        }
    }
    UPDATE_FormatText(link->szLinkPath, sizeof link->szLinkPath, "%s/ln%s", dir, install->pszName);
    UPDATE_FormatText(link->szBinPath, sizeof link->szBinPath, "%s/%s", dir, UPDATE_PACKAGE_NAME);
    rc = LinkPackage(link);
    if (rc != 0) {
        return rc;
    }
    if (UPDATE_StoppedBefore("the launch of the package's tool")) {
        return UPDATE_FAILED;
    }
    UPDATE_SetRate(UPDATE_RATE_HANDED_OVER);
    return UPDATE_LaunchLocalUpdate(dir, param);
}

int InstallHere(UPDATE_INSTALL_S *install, uint32_t flags) {
    if (UPDATE_StoppedBefore("the language configuration")) {
        return UPDATE_FAILED;
    }
    UPDATE_LoadLanguageCfg();
    if (UPDATE_StoppedBefore("the copy of the flash tool")) {
        return UPDATE_FAILED;
    }
    int rc = ProvideTool();
    if (rc != 0) {
        return rc;
    }
    int result = 0;
    const FILE_STRUCT_S *custom = Entry(install, install->pstBoard->stProgram.Index + UPDATE_CUSTOM_INDEX_OFFSET);
    UPDATE_LOG("customization length: %d.\n", static_cast<int>(custom->FileLength));
    if (custom->FileLength != 0 && (flags & UPDATE_TYPE_UBOOT) == 0) {
        if (UPDATE_StoppedBefore("the customization")) {
            return UPDATE_FAILED;
        }
        UPDATE_LOG("update custom file.\n");
        rc = UPDATE_UnpackFile(install->pszBinFile, custom->FileOffset, custom->FileLength, UPDATE_INSTALL_CUSTOM_ZIP)
                 ? UPDATE_OK
                 : UPDATE_FAILED;
        if (rc != 0) {
            UPDATE_LOG("update unpack custom file failed.\n");
            return rc;
        }
        UPDATE_LOG("update UPDATE_LoadCustom.\n");
        result = UPDATE_LoadCustom(UPDATE_INSTALL_CUSTOM_ZIP);
        if (result != 0) {
            UPDATE_LOG("load custom failed.\n");
        }
    }
    if ((flags & 0x03f) && UPDATE_StoppedBefore("the flash writes")) {
        return UPDATE_FAILED;
    }
    if (flags & 0x03f) {
        UPDATE_KillJffs2Gc();
    }

    for (const WriteStep &step : kWriteOrder) {
        // A run that has failed meanwhile writes nothing more.
        if ((flags & step.bit) && UPDATE_StopRequested()) {
            UPDATE_LOG_PUTS("the update has failed: %s and the later steps are not written\n",
                            UPDATE_SubImageName(step.bit));
            return UPDATE_FAILED;
        }
        if ((flags & step.bit) && Carried(install, step)) {
            UPDATE_LOG_PUTS("%s", step.start);
            LogEntry(Entry(install, TargetOf(install, step).Index), step.showEntry);
            result = Write(install, step);
            if (result != 0) {
                UPDATE_LOG("%s", step.failed);
                return result;
            }
        }
        UPDATE_SetRate(step.rateAfter);
    }
    if ((flags & UPDATE_TYPE_CONFIG) && UPDATE_StopRequested()) {
        UPDATE_LOG_PUTS("the update has failed: %s is not written\n", UPDATE_SubImageName(UPDATE_TYPE_CONFIG));
        return UPDATE_FAILED;
    }
    if (flags & UPDATE_TYPE_CONFIG) {
        UPDATE_LOG_PUTS("remount config mtd as read-only");
        // The remount goes to the shell directly; its status is not used.
        int ignored = 0;
        if (UPDATE_IsYaffs2()) {
            ignored = std::system(UPDATE_CMD_REMOUNT_YAFFS2);
        } else if (UPDATE_IsJffs2() || (UPDATE_IsSquashfs() && !UPDATE_IsRuntimeUbi())) {
            ignored = std::system(UPDATE_CMD_REMOUNT_JFFS2);
        } else {
            UPDATE_LOG_PUTS("remount nothing");
        }
        (void)ignored;
        UPDATE_LOG_PUTS("%s", kConfig.start);
        LogEntry(Entry(install, install->pstBoard->stConfig.Index), kConfig.showEntry);
        result = Write(install, kConfig);
    }
    return result;
}

// Closes a pass with what its read-back of the partitions it wrote cost.
void LogReadBack(const char *pass) {
    uint64_t bytes = 0;
    uint64_t nanos = 0;
    FLASH_TakeReadBackTotals(&bytes, &nanos);
    const auto ms = static_cast<unsigned long long>(nanos / 1000000ull);
    UPDATE_LOG_PUTS("update %s: read back %llu bytes in %llu.%03llu s\n", pass, static_cast<unsigned long long>(bytes),
                    ms / 1000, ms % 1000);
}

}  // namespace

int UPDATE_PlanPasses(uint32_t ulUpdateType, uint32_t ulSupportMask, UPDATE_PASS_S *pastPasses) {
    int count = 0;
    uint32_t mask = ulUpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_SELF);
    if ((mask & kAllMask) == (ulSupportMask & kAllMask)) {
        mask &= ~kAllMask;
        pastPasses[count++] = {kAllMask, UPDATE_ALL_PASS_NAME};
    }
    for (uint32_t bit = 0; bit < 12; ++bit) {
        if (mask & (1u << bit)) {
            pastPasses[count++] = {1u << bit, UPDATE_SubImageName(1u << bit)};
        }
    }
    return count;
}

int UPDATE_InstallAll(UPDATE_INSTALL_S *pstInstall) {
    UPDATE_PASS_S passes[UPDATE_MAX_PASSES];
    int count = UPDATE_PlanPasses(pstInstall->pstParam->UpdateType, pstInstall->pstBoard->SupportMask, passes);
    for (int i = 0; i < count; ++i) {
        pstInstall->ulType = passes[i].ulType;
        pstInstall->pszName = passes[i].pszName;
        int rc = UPDATE_InstallType(pstInstall);
        LogReadBack(passes[i].pszName);
        if (rc != 0) {
            UPDATE_LOG_PRINTF("update %s failed! ulRet=%d\n", passes[i].pszName, rc);
            return rc;
        }
    }
    return 0;
}

int UPDATE_InstallType(UPDATE_INSTALL_S *pstInstall) {
    LINK_INFO_S link{};
    uint32_t type = pstInstall->ulType;
    if (type == kAllMask) {
        type = pstInstall->pstBoard->SupportMask & kAllMask;
    }
    if (pstInstall->pstParam->UpdateType & UPDATE_TYPE_SELF) {
        type |= UPDATE_TYPE_SELF;
    }
    pstInstall->ulType = type;
    int result = UPDATE_InstallPackage(pstInstall, &link);
    if (link.bLinked == 1 && RestorePackageName(link) != 0) {
        UPDATE_LOG_PRINTF("failed to rename %s to %s, error: %s\n", link.szLinkPath, link.szBinPath,
                          std::strerror(errno));
    }
    return result;
}

int UPDATE_InstallPackage(UPDATE_INSTALL_S *pstInstall, LINK_INFO_S *pstLink) {
    pstLink->bLinked = 0;
    const uint32_t flags = pstInstall->ulType;
    if (pstInstall->pstParam->ForceFlag != 1 && !UPDATE_CheckPayloadCrc(pstInstall->ulCrcNum, pstInstall->pszBinFile)) {
        UPDATE_LOG_PUTS("update check crc failed.");
        UPDATE_CleanTmp();
        return UPDATE_CRC_MISMATCH;
    }
    if (UPDATE_StoppedBefore("the preparation")) {
        return UPDATE_FAILED;
    }
    if (pstInstall->pfnBeforeWrite != nullptr) {
        void (*beforeWrite)(void *) = pstInstall->pfnBeforeWrite;
        pstInstall->pfnBeforeWrite = nullptr;
        beforeWrite(pstInstall->pBeforeWriteCtx);
    }
    if (UPDATE_StoppedBefore("the removal of the oem files")) {
        return UPDATE_FAILED;
    }
    UPDATE_LOG("rm oem \n");
    char cmd[UPDATE_PATH_SIZE];
    UPDATE_FormatText(cmd, sizeof cmd, UPDATE_CMD_RM_OEM, UPDATE_INSTALL_OEM_DIR);
    int rc = UPDATE_SystemCmd(cmd);
    if (rc != 0) {
        UPDATE_LOG("rm oem : %s failed.\n", cmd);
        return rc;
    }
    const FILE_STRUCT_S *tool = Entry(pstInstall, pstInstall->pstBoard->stProgram.Index + UPDATE_TOOL_INDEX_OFFSET);
    if ((flags & UPDATE_TYPE_SELF) && tool->FileLength != 0) {
        return HandOver(pstInstall, pstLink, flags, tool);
    }
    return InstallHere(pstInstall, flags);
}

int UPDATE_CreateHardLink(LINK_INFO_S *pstLink) {
    if (link(pstLink->szBinPath, pstLink->szLinkPath) == 0) {
        UPDATE_LOG("create hard link %s success\n", pstLink->szLinkPath);
        return 0;
    }
    UPDATE_LOG_PRINTF("failed to create hard link %s for %s, error %s\n", pstLink->szLinkPath, pstLink->szBinPath,
                      std::strerror(errno));
    return UPDATE_FAILED;
}

bool UPDATE_NeedRelocate(const char *pszBinFile) {
    if (std::strcmp(pszBinFile, UPDATE_PACKAGE_FILE) == 0) {
        return false;
    }
    return !UPDATE_IsFileInRam(pszBinFile);
}

bool UPDATE_IsFileInRam(const char *pszPath) {
    struct statfs fs {};
    if (statfs(pszPath, &fs) != 0) {
        UPDATE_LOG_PUTS("update check fs of file %s error %s.\n", pszPath, std::strerror(errno));
        return false;
    }
    unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
    if (type == UPDATE_FS_TMPFS || type == UPDATE_FS_RAMFS) {
        return true;
    }
    UPDATE_LOG_PUTS("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).\n", pszPath, type, UPDATE_FS_TMPFS,
                    UPDATE_FS_RAMFS);
    return false;
}
