#include "app/single_image.h"

#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/worker.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/progress.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/text.h"
#include "fetch/fetch_paths.h"
#include "fetch/package_auth.h"
#include "fetch/transfer.h"
#include "flash/flash_writer.h"
#include "package/board.h"
#include "package/image_check.h"

namespace {

// Ties a request bit to the image's name on the server and to the path in /tmp where a fetched
// copy goes.
struct ImageRow {
    uint16_t bit;  // its target and slot: BOARD_KINDS
    const char *fileName;
    const char *localFile;
};

// First matching bit wins; one image per run.
constexpr ImageRow kImageRows[] = {
    {UPDATE_TYPE_KERNEL, "uImage", "/tmp/uImage"},
    {UPDATE_TYPE_PROGRAM, "program.img", "/tmp/program.img"},
    {UPDATE_TYPE_ACTIVEX, "activex.img", "/tmp/activex.img"},
    {UPDATE_TYPE_UBOOT, "u-boot.bin", "/tmp/u-boot.bin"},
    {UPDATE_TYPE_SLAVE_UBOOT, "u-boot_slave.bin", "/tmp/u-boot_slave.bin"},
    {UPDATE_TYPE_SLAVE_KERNEL, "uImage_slave", "/tmp/uImage_slave"},
    {UPDATE_TYPE_SLAVE_PROGRAM, "program_slave.img", "/tmp/program_slave.img"},
    {UPDATE_TYPE_CONFIG, "config.img", "/tmp/config.img"},
};

// The table's order is the priority: a request with both the kernel and the program bit gets the
// kernel row. The result points into the constant table, so the plan may keep its strings; it is
// null when no row's bit is set, as for type 0.
const ImageRow *SelectRow(uint16_t updateType) {
    for (const ImageRow &row : kImageRows) {
        if (updateType & row.bit) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// A failed stat gives a negative value, which a caller must test before casting the size to an
// unsigned type.
off_t UPDATE_GetFileSize(const char *pszPath) {
    struct stat st {};
    if (stat(pszPath, &st) != 0) {
        return UPDATE_FAILED;
    }
    return st.st_size;
}

bool UPDATE_PlanSingleImage(const UPDATE_PARAM_S *pstParam, const BOARD_INFO_S *pstBoard,
                            UPDATE_SINGLE_IMAGE_S *pstPlan) {
    const ImageRow *row = SelectRow(pstParam->UpdateType);
    if (row == nullptr) {
        return false;
    }
    const BOARD_INFO_S *board = pstBoard;
    const BOARD_KIND_S *kind = BOARD_FindKind(row->bit);
    pstPlan->pszDev = (board->*kind->target).pszDev;
    pstPlan->ulPartOffset = BOARD_SlotOffset(board, kind->slot);
    pstPlan->ulPartSize = BOARD_SlotSize(board, kind->slot);
    pstPlan->pszFileName = row->fileName;
    const bool server = UPDATE_IsServerTransfer(pstParam->TransType);
    if (pstParam->PathFlag == 1) {
        UPDATE_FormatText(pstPlan->szRemote, sizeof pstPlan->szRemote, "%s/%s", pstParam->szPath, row->fileName);
        UPDATE_CopyText(pstPlan->szLocal, server ? row->localFile : pstPlan->szRemote);
    } else {
        UPDATE_CopyText(pstPlan->szRemote, row->fileName);
        UPDATE_CopyText(pstPlan->szLocal, row->localFile);
    }
    // Every request value is an argument of its own: no shell sees it.
    // Without a server there is nothing to run (bFetch is false then).
    (void)UPDATE_MakeImageCmd(UPDATE_MakeFetchSource(*pstParam), pstPlan->szRemote, pstPlan->szLocal,
                              &pstPlan->stFetch);
    pstPlan->bFetch = server && (pstParam->UpdateType & UPDATE_TYPE_CONFIG) == 0;
    return true;
}

namespace {

UPDATE_STEP_E Plan(UPDATE_RUN_S &run) {
    return UPDATE_PlanSingleImage(run.pstRequest, run.pstBoard, &run.stImage) ? UPDATE_STEP_NEXT
                                                                              : UPDATE_StepFailed(run, UPDATE_FAILED);
}

UPDATE_STEP_E StopServices(UPDATE_RUN_S &run) {
    (void)run;
    if (!UPDATE_ServicesStopped()) {
        UPDATE_StopServices();
    }
    return UPDATE_STEP_NEXT;
}

UPDATE_STEP_E FetchImage(UPDATE_RUN_S &run) {
    UPDATE_SINGLE_IMAGE_S &plan = run.stImage;
    if (plan.bFetch) {
        UPDATE_LOG("loadinging....\n");
        UPDATE_LOG("loading cmd: %s\n", plan.stFetch.szLine);
        UPDATE_PrintLine("");
        if (!UPDATE_RunServerCmd(&plan.stFetch)) {
            return UPDATE_StepFailed(run, UPDATE_FAILED);
        }
        // The file was made anew for the fetch: left empty, nothing was
        // fetched, and the image counts as missing.
        struct stat st {};
        if (lstat(plan.szLocal, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            (void)unlink(plan.szLocal);
        }
        UPDATE_LOG("loading done!\n");
    }
    return UPDATE_STEP_NEXT;
}

// A build with package keys writes only an image that its signature vouches
// for; from here on only the verified copy is read.
UPDATE_STEP_E CheckSignature(UPDATE_RUN_S &run) {
    UPDATE_SINGLE_IMAGE_S &plan = run.stImage;
    if (!UPDATE_CheckImageSignature(run.stSource, plan.szRemote, plan.szLocal, plan.bFetch)) {
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    UPDATE_UseVerifiedCopy(plan.szLocal);
    return UPDATE_STEP_NEXT;
}

UPDATE_STEP_E CheckSize(UPDATE_RUN_S &run) {
    const UPDATE_SINGLE_IMAGE_S &plan = run.stImage;
    off_t size = UPDATE_GetFileSize(plan.szLocal);
    if (size < 0) {
        // Without the image the writer would erase the partition and then
        // fail to write it: leave the partition as it is, and say why where
        // the one who started the run looks.
        UPDATE_LOG_PUTS("image file %s missing\n", plan.szLocal);
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    run.ulImageSize = static_cast<uint64_t>(size);
    // An image larger than its partition would be erased in and then fail
    // to write: refuse it while the partition still holds its image.
    // (The configuration is only cleared, whatever its image holds.)
    if (plan.ulPartSize != 0 && run.ulImageSize > plan.ulPartSize &&
        !UPDATE_IsTargetDev(plan.pszDev, run.pstBoard->stConfig)) {
        UPDATE_IMAGE_FAULT_S fault{plan.pszFileName,
                                   UPDATE_FIT_TOO_LARGE,
                                   run.ulImageSize,
                                   0,
                                   run.ulImageSize,
                                   plan.ulPartSize,
                                   plan.pszDev,
                                   0,
                                   0,
                                   0};
        UPDATE_LogImageFault(&fault);
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    return UPDATE_STEP_NEXT;
}

// A check fetches and checks the image and leaves the partition as it is.
UPDATE_STEP_E EndCheck(UPDATE_RUN_S &run) {
    if (run.pstRequest->CheckFlag == 1) {
        UPDATE_LOG_PUTS("check only: %s not written to %s\n", run.stImage.pszFileName, run.stImage.pszDev);
        return UPDATE_STEP_DONE;
    }
    return UPDATE_STEP_NEXT;
}

UPDATE_STEP_E WriteImage(UPDATE_RUN_S &run) {
    const UPDATE_SINGLE_IMAGE_S &plan = run.stImage;
    int rc = UPDATE_WriteFlashSingle(run.pstBoard, plan.pszDev, plan.szLocal, plan.ulPartSize,
                                     static_cast<int>(run.pstBoard->FlashType), 0,
                                     static_cast<uint32_t>(run.ulImageSize), plan.ulPartOffset);
    return rc != 0 ? UPDATE_StepFailed(run, rc) : UPDATE_STEP_NEXT;
}

// The single-image mode, step by step; its failures are logged only (no
// watch reads the status of this mode).
constexpr UPDATE_STEP_S kSingleImageFlow[] = {
    {"plan", "not support this type, please check you param!\n", UPDATE_RATE_SINGLE_PLANNED, Plan},
    {"stop services", nullptr, UPDATE_RATE_SINGLE_FETCHING, StopServices},
    {"fetch", "load image file failed! please try again!\n", UPDATE_STEP_NO_RATE, FetchImage},
    {"check signature", "update uImage failed.\n", UPDATE_RATE_SINGLE_FETCHED, CheckSignature},
    {"check size", "update uImage failed.\n", UPDATE_STEP_NO_RATE, CheckSize},
    {"end a check", nullptr, UPDATE_STEP_NO_RATE, EndCheck},
    {"write", "update uImage failed.\n", UPDATE_STEP_NO_RATE, WriteImage},
};

}  // namespace

UPDATE_STEP_E UPDATE_LoadSingleImage(UPDATE_RUN_S &run) {
    return UPDATE_RunSteps(kSingleImageFlow, run, false);
}
