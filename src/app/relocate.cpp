#include "app/relocate.h"

#include <dirent.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_paths.h"
#include "app/param.h"
#include "app/worker.h"
#include "common/cleanup.h"
#include "common/clock.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/self_copy.h"
#include "common/text.h"
#include "fetch/package_auth.h"
#include "fetch/transfer.h"
#include "flash/flash_paths.h"
#include "package/board.h"
#include "package/image_check.h"
#include "package/package_format.h"
#include "package/version.h"

namespace {

constexpr unsigned int kRebootStages[] = {6, 2, 1, 0};
constexpr size_t kPidofCmdSize = 256;

// The payload CRC that the package's version record names: 0 when the
// record has no CRC token or cannot be read (a payload CRC of 0 is refused
// as well, as the worker refuses it).
uint32_t RecordedCrc(const char *pszBinFile) {
    char head[PACKET_HEAD_TEXT_SIZE] = {0};
    UPDATE_UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (fd.Get() < 0 || UPDATE_ReadFull(fd.Get(), head, sizeof head) < 0) {
        return 0;
    }
    UPDATE_HEAD_TOKENS_S tokens{};
    UPDATE_ParseHead(head, &tokens);
    return tokens.count > HEAD_TOKEN_CRC ? UPDATE_ParseCrcToken(tokens.szCrcSum) : 0;
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor of the lock file that this process was started with (or has
// opened itself in an outer run), or -1.
int FindLockFd(const struct stat &lock) {
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(UPDATE_SELF_FDS), closedir);
    if (!dir) {
        return UPDATE_FAILED;
    }
    int own = dirfd(dir.get());
    while (const dirent *entry = readdir(dir.get())) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info;
        if (end != entry->d_name && *end == '\0' && fd != own && fstat(static_cast<int>(fd), &info) == 0 &&
            SameFile(info, lock)) {
            return static_cast<int>(fd);
        }
    }
    return UPDATE_FAILED;
}

bool RunsFromRam(const char *self) {
    return std::strcmp(self, UPDATE_RAM_COPY) == 0 || std::strcmp(self, UPDATE_TOOL_COPY) == 0;
}

}  // namespace

bool UPDATE_RamCopyInUse() {
    char self[UPDATE_SELF_PATH_SIZE];
    const char *why = "";
    if (!UPDATE_ReadSelfPath(self, &why) || RunsFromRam(self)) {
        return false;
    }
    // The kernel refuses to open a file for writing while a process executes
    // it. Neither created nor truncated here, the file stays as it is.
    int fd = open(UPDATE_RAM_COPY, O_WRONLY | O_CLOEXEC);
    int err = errno;
    UPDATE_UniqueFd probe(fd);
    return fd < 0 && err == ETXTBSY;
}

int UPDATE_RelocateSelf(char **argv) {
    char self[UPDATE_SELF_PATH_SIZE];
    const char *why = "";
    if (!UPDATE_ReadSelfPath(self, &why)) {
        UPDATE_LOG_PRINTF("read update link failed, error: %s\n", why);
        return UPDATE_FAILED;
    }
    if (RunsFromRam(self)) {
        return 0;
    }
    char cmd[UPDATE_PATH_SIZE];
    UPDATE_FormatCopySelf(self, UPDATE_RAM_COPY, cmd, sizeof cmd);
    int rc = UPDATE_SystemCmd(cmd);
    if (rc != 0) {
        UPDATE_LOG("failed to exec cmd %s, iRet %d\n", cmd, rc);
        return rc;
    }
    std::fflush(nullptr);
    execv(UPDATE_RAM_COPY, argv);
    UPDATE_LOG("failed to start progress %s \n", UPDATE_RAM_COPY);
    return UPDATE_FAILED;
}

UPDATE_LOCK_E UPDATE_TakeUpdateLock() {
    // A lock file removed and made anew between the open and the lock is
    // opened again: the lock must be on the file that the path names.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat lock;
        int fd = -1;
        if (lstat(UPDATE_LOCK_FILE, &lock) == 0 && S_ISREG(lock.st_mode)) {
            fd = FindLockFd(lock);
        }
        // Not close-on-exec: the re-executed copy and the package's tool keep it.
        UPDATE_UniqueFd opened(fd < 0 ? open(UPDATE_LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW, 0600) : -1);
        if (fd < 0) {
            fd = opened.Get();
        }
        if (fd < 0) {
            return UPDATE_LOCK_NONE;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? UPDATE_LOCK_BUSY : UPDATE_LOCK_NONE;
        }
        struct stat held;
        struct stat now;
        // Only a regular file is a lock (a FIFO, say, opens and locks too).
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            return UPDATE_LOCK_NONE;
        }
        if (lstat(UPDATE_LOCK_FILE, &now) == 0 && SameFile(held, now)) {
            // Held until the process ends; its children inherit it.
            opened.Release();
            return UPDATE_LOCK_HELD;
        }
    }
    return UPDATE_LOCK_NONE;
}

int FUNC_CountPid(const char *pszName) {
    if (pszName == nullptr || pszName[0] == '\0') {
        return UPDATE_FAILED;
    }
    // The name must reach pidof as one word; a name that cannot be quoted
    // into the command whole is not counted at all.
    char quoted[kPidofCmdSize];
    char cmd[kPidofCmdSize];
    if (!UPDATE_ShellQuote(pszName, quoted, sizeof quoted) ||
        !UPDATE_FormatWhole(cmd, sizeof cmd, UPDATE_CMD_PIDOF, quoted, UPDATE_PS_RESULT)) {
        return UPDATE_FAILED;
    }
    // No process of that name makes pidof fail too: what counts is the
    // result file read next.
    (void)UPDATE_SystemCmd(cmd);
    UPDATE_UniquePipe pipe(popen(UPDATE_CMD_READ_PS_RESULT, "r"));
    if (!pipe) {
        UPDATE_LOG("FUNC_CountPid(),open pipeline err");
        return UPDATE_FAILED;
    }
    char line[500] = {0};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        UPDATE_LOG("fgets psResult file failed");
        return UPDATE_FAILED;
    }
    int count = line[0] != '\0' ? 1 : 0;
    for (const char *p = line; *p != '\0'; ++p) {
        if (*p == ' ') {
            ++count;
        }
    }
    UPDATE_LOG("Runing %s count is: %d\n", pszName, count);
    (void)UPDATE_SystemCmd(UPDATE_CMD_RM_PS_RESULT);  // best-effort clean-up
    return count;
}

int RelocateUpdate(UPDATE_PARAM_S *pstParam, const std::vector<std::string> &vecLeftover) {
    if (pstParam->TransType > UPDATE_TRANS_HTTP) {
        UPDATE_PrintUsage();
        return UPDATE_FAILED;
    }
    int rc = UPDATE_CheckRemoteAddr(pstParam);
    if (rc != 0) {
        UPDATE_CloseLog();
        return rc;
    }
    char name[UPDATE_PATH_SIZE] = {0};
    char localPath[UPDATE_PATH_SIZE] = {0};
    UPDATE_GetPackagePath(pstParam, name, localPath);
    rc = UPDATE_GetRemoteBinFile(pstParam->TransType, pstParam->szRemote, pstParam->szUser, pstParam->szPassword, name,
                                 pstParam->szUrl);
    if (rc != 0) {
        return UPDATE_FAIL_STEP(rc, "Get File failed.\n");
    }
    if (const char *verified = UPDATE_VerifiedPath()) {
        UPDATE_CopyText(localPath, verified);
    }
    FILE_TABLE_S table = UPDATE_ReadFileStruct(localPath);
    if (!table) {
        return UPDATE_FAIL_STEP(UPDATE_FAILED, "update failed! please try again!\n");
    }
    const FILE_STRUCT_S *tool = UPDATE_GetFileEntry(&table, g_pstBoardInfo->stProgram.Index + UPDATE_TOOL_INDEX_OFFSET);
    if (tool->FileLength == 0) {
        UPDATE_LOG_PUTS("RelocateUpdate failed.\n");
        UPDATE_ReportFailure(0);
        return UPDATE_FAILED;
    }
    // The tool's entry must lie inside the package, as for the installation's
    // hand-over: one past its end would be extracted short and run.
    struct stat st {};
    UPDATE_IMAGE_FAULT_S fault{};
    if (stat(localPath, &st) != 0 || !UPDATE_CheckImages(g_pstBoardInfo, &table, static_cast<uint64_t>(st.st_size),
                                                         UPDATE_TYPE_SELF, false, &fault)) {
        char text[512] = "";
        UPDATE_FormatImageFault(&fault, text, sizeof text);
        UPDATE_LOG_PUTS("%s", text);
        UPDATE_ReportFailure(0);
        return UPDATE_FAIL_STEP(UPDATE_FAILED, "RelocateUpdate failed.\n");
    }
    // The package's tool runs as root: only out of a package that has proved
    // whole, as the installation's hand-over requires (unless forced).
    if (pstParam->ForceFlag != 1 && !UPDATE_CheckCrc(RecordedCrc(localPath), localPath)) {
        UPDATE_LOG_PUTS("update check crc failed.\n");
        UPDATE_CleanTmp();
        return UPDATE_FAIL_STEP(UPDATE_CRC_MISMATCH, "RelocateUpdate failed.\n");
    }
    rc = UPDATE_UnpackUpdate(tool, localPath) ? UPDATE_OK : UPDATE_FAILED;
    if (rc != 0) {
        return UPDATE_FAIL_STEP(rc, "RelocateUpdate failed.\n");
    }
    char dir[UPDATE_PATH_SIZE] = {0};
    // The package's tool gets the verified copy and its signature, never the
    // caller's file again.
    if (UPDATE_VerifiedPath() != nullptr && UPDATE_PlaceVerifiedPackage() != 0) {
        return UPDATE_FAIL_STEP(UPDATE_FAILED, "RelocateUpdate failed.\n");
    }
    rc = UPDATE_GetBinDir(UPDATE_VerifiedPath() != nullptr ? UPDATE_PACKAGE_FILE : localPath, dir, sizeof dir)
             ? UPDATE_OK
             : UPDATE_FAILED;
    if (rc != 0) {
        return rc;
    }
    char param[UPDATE_PARAM_TEXT_SIZE] = {0};
    // The words this tool did not know go over as they came, never re-split.
    UPDATE_BuildRelaunchFlags(pstParam, param);
    return UPDATE_LaunchLocalUpdate(dir, param, vecLeftover);
}

void UPDATE_Reboot() {
    for (const unsigned int *delay = kRebootStages; *delay != 0; ++delay) {
        UPDATE_SleepSeconds(*delay);
        sync();
        kill(1, SIGTERM);
    }
    UPDATE_UniqueFd reset(open(UPDATE_RESET_FILE, O_WRONLY));
    if (reset.Get() >= 0) {
        ssize_t written = write(reset.Get(), "r", 1);
        (void)written;
    }
}

void UPDATE_UnlockFlash() {
    if (g_pstBoardInfo == nullptr || g_pstBoardInfo->FlashType != FLASH_TYPE_NOR) {
        return;
    }
    UPDATE_UniqueFd chip(open(FLASH_DEV_CHIP, O_RDWR));
    if (chip.Get() < 0) {
        UPDATE_LOG_PRINTF("failed to open %s, error %s!\n", FLASH_DEV_CHIP, std::strerror(errno));
        return;
    }
    mtd_info_user info{};
    if (ioctl(chip.Get(), MEMGETINFO, &info) != 0) {
        UPDATE_LOG_PRINTF("failed to get mtd info, error %s\n", std::strerror(errno));
        return;
    }
    erase_info_user range{};
    range.start = 0;
    range.length = info.size;
    if (ioctl(chip.Get(), MEMUNLOCK, &range) != 0) {
        UPDATE_LOG_PRINTF("failed to unlock flash, error %s\n", std::strerror(errno));
    } else {
        UPDATE_LOG_PUTS("unlock flash success!\n");
    }
}
