#include "app/relocate.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_paths.h"
#include "app/param.h"
#include "app/run.h"
#include "app/worker.h"
#include "common/cleanup.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/self_copy.h"
#include "common/text.h"
#include "fetch/package_auth.h"
#include "fetch/transfer.h"
#include "install/tool_launch.h"
#include "package/board.h"
#include "package/image_check.h"
#include "package/package_format.h"
#include "package/version.h"

namespace {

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

// The RAM copy: only root may read, run or change it.
constexpr mode_t kRamCopyMode = 0700;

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
    // Only a copy that root made counts: anyone may run a program of their
    // own under that name.
    struct stat info;
    if (lstat(UPDATE_RAM_COPY, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0) {
        return false;
    }
    // The kernel refuses to open a file for writing while a process executes
    // it. Neither created nor truncated here, never through a link and never
    // waiting (a FIFO), the file stays as it is.
    int fd = open(UPDATE_RAM_COPY, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
        // Started from its descriptor, the copy takes its file's name again,
        // as the process table has always shown it.
        (void)prctl(PR_SET_NAME, std::strrchr(self, '/') + 1);
        return 0;
    }
    // Copied in this process into a file made anew, and executed from that
    // very file: nothing that stood at the path is written through or run.
    UPDATE_UniqueFd copy(UPDATE_CopySelf(UPDATE_RAM_COPY, kRamCopyMode, &why));
    if (!copy.Valid()) {
        UPDATE_LOG("failed to copy %s to %s, error: %s\n", self, UPDATE_RAM_COPY, why);
        return UPDATE_FAILED;
    }
    char path[32];
    UPDATE_DescriptorPath(copy.Get(), path, sizeof path);
    std::fflush(nullptr);
    execv(path, argv);
    UPDATE_LOG("failed to start progress %s \n", UPDATE_RAM_COPY);
    return UPDATE_FAILED;
}

namespace {

UPDATE_STEP_E FetchPackage(UPDATE_RUN_S &run) {
    int rc = UPDATE_GetRemoteBinFile(run.stSource, run.szName);
    if (rc != 0) {
        return UPDATE_StepFailed(run, rc);
    }
    UPDATE_UseVerifiedCopy(run.szLocal);
    return UPDATE_STEP_NEXT;
}

const FILE_STRUCT_S *Tool(const UPDATE_RUN_S &run) {
    return UPDATE_GetFileEntry(&run.stCheck.table, run.pstBoard->stProgram.Index + UPDATE_TOOL_INDEX_OFFSET);
}

// A package without its own tool has nothing to hand over to.
UPDATE_STEP_E CheckToolCarried(UPDATE_RUN_S &run) {
    if (Tool(run)->FileLength == 0) {
        UPDATE_LOG_PUTS("RelocateUpdate failed.\n");
        UPDATE_ReportFailure(0);
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    return UPDATE_STEP_NEXT;
}

// The tool's entry must lie inside the package, as for the installation's
// hand-over: one past its end would be extracted short and run.
UPDATE_STEP_E CheckToolFits(UPDATE_RUN_S &run) {
    struct stat st {};
    UPDATE_IMAGE_FAULT_S fault{};
    if (stat(run.szLocal, &st) != 0 ||
        !UPDATE_CheckImages(run.pstBoard, &run.stCheck.table, static_cast<uint64_t>(st.st_size), UPDATE_TYPE_SELF,
                            false, &fault)) {
        UPDATE_LogImageFault(&fault);
        UPDATE_ReportFailure(0);
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    return UPDATE_STEP_NEXT;
}

// The package's tool runs as root: only out of a package that has proved
// whole, as the installation's hand-over requires (unless forced).
UPDATE_STEP_E CheckPayload(UPDATE_RUN_S &run) {
    if (!run.bForce && !UPDATE_CheckPayloadCrc(RecordedCrc(run.szLocal), run.szLocal)) {
        UPDATE_LOG_PUTS("update check crc failed.\n");
        UPDATE_CleanTmp();
        return UPDATE_StepFailed(run, UPDATE_CRC_MISMATCH);
    }
    return UPDATE_STEP_NEXT;
}

UPDATE_STEP_E UnpackTool(UPDATE_RUN_S &run) {
    return UPDATE_UnpackUpdate(Tool(run), run.szLocal) ? UPDATE_STEP_NEXT : UPDATE_StepFailed(run, UPDATE_FAILED);
}

// The package's tool gets the verified copy and its signature, never the
// caller's file again.
UPDATE_STEP_E PlaceVerifiedCopy(UPDATE_RUN_S &run) {
    if (UPDATE_VerifiedPath() != nullptr && !UPDATE_PlaceVerifiedPackage()) {
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    return UPDATE_STEP_NEXT;
}

UPDATE_STEP_E LaunchTool(UPDATE_RUN_S &run) {
    char dir[UPDATE_PATH_SIZE] = {0};
    if (!UPDATE_GetBinDir(UPDATE_VerifiedPath() != nullptr ? UPDATE_PACKAGE_FILE : run.szLocal, dir, sizeof dir)) {
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    char param[UPDATE_PARAM_TEXT_SIZE] = {0};
    // The words this tool did not know go over as they came, never re-split.
    UPDATE_BuildRelaunchFlags(run.pstRequest, param);
    int rc = UPDATE_LaunchLocalUpdate(dir, param, run.vecLeftover);
    return rc != 0 ? UPDATE_StepFailed(run, rc) : UPDATE_STEP_NEXT;
}

// The hand-over of a request with words this tool does not know, step by step.
constexpr UPDATE_STEP_S kHandOverFlow[] = {
    {"fetch", "Get File failed.\n", UPDATE_STEP_NO_RATE, FetchPackage},
    {"read table", "update failed! please try again!\n", UPDATE_STEP_NO_RATE, UPDATE_StepReadTable},
    {"tool carried", nullptr, UPDATE_STEP_NO_RATE, CheckToolCarried},
    {"tool fits", "RelocateUpdate failed.\n", UPDATE_STEP_NO_RATE, CheckToolFits},
    {"check payload", "RelocateUpdate failed.\n", UPDATE_STEP_NO_RATE, CheckPayload},
    {"unpack tool", "RelocateUpdate failed.\n", UPDATE_STEP_NO_RATE, UnpackTool},
    {"place verified copy", "RelocateUpdate failed.\n", UPDATE_STEP_NO_RATE, PlaceVerifiedCopy},
    {"launch tool", nullptr, UPDATE_STEP_NO_RATE, LaunchTool},
};

}  // namespace

UPDATE_STEP_E RelocateUpdate(UPDATE_RUN_S &run) {
    if (UPDATE_FindTransport(run.stSource.usTransType) == nullptr) {
        UPDATE_PrintUsage();
        run.iCode = UPDATE_FAILED;
        return UPDATE_STEP_FAILED;
    }
    if (!UPDATE_CheckRemoteAddr(run.pstRequest)) {
        run.iCode = UPDATE_FAILED;
        UPDATE_CloseLog();
        return UPDATE_STEP_FAILED;
    }
    return UPDATE_RunSteps(kHandOverFlow, run, true);
}
