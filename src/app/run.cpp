#include "app/run.h"

#include "app/worker.h"
#include "common/log.h"
#include "common/progress.h"
#include "common/result.h"
#include "common/status.h"
#include "common/text.h"
#include "fetch/package_auth.h"
#include "fetch/transfer.h"

void UPDATE_MakeRun(UPDATE_PARAM_S *pstRequest, const BOARD_INFO_S *pstBoard, UPDATE_RUN_S *pstRun) {
    pstRun->pstRequest = pstRequest;
    pstRun->pstBoard = pstBoard;
    pstRun->stSource = UPDATE_MakeFetchSource(*pstRequest);
    UPDATE_GetPackagePath(pstRequest, pstRun->szName, pstRun->szLocal);
    pstRun->bCheckOnly = pstRequest->CheckFlag == 1;
    pstRun->bForce = pstRequest->ForceFlag == 1;
}

UPDATE_STEP_E UPDATE_RunStepList(const UPDATE_STEP_S *pastSteps, size_t count, UPDATE_RUN_S &run, bool bPublish) {
    for (size_t i = 0; i < count; ++i) {
        const UPDATE_STEP_S &step = pastSteps[i];
        // A run that has failed meanwhile (its watch gave up) begins no
        // further step; the failure is the main thread's to report.
        if (UPDATE_StopRequested()) {
            UPDATE_LOG_PUTS("the update has failed: %s and the later steps are not started\n", step.pszName);
            return UPDATE_StepFailed(run, UPDATE_FAILED);
        }
        const UPDATE_STEP_E result = step.pfnRun(run);
        if (result == UPDATE_STEP_FAILED && step.pszFailed != nullptr) {
            UPDATE_LOG_PUTS("%s", step.pszFailed);
            if (bPublish) {
                UPDATE_ReportFailure(run.iCode);
            }
        }
        if (result != UPDATE_STEP_NEXT) {
            return result;
        }
        if (step.ulRateAfter != UPDATE_STEP_NO_RATE) {
            UPDATE_SetRate(step.ulRateAfter);
        }
    }
    return UPDATE_STEP_DONE;
}

UPDATE_STEP_E UPDATE_StepFailed(UPDATE_RUN_S &run, int code) {
    run.iCode = code;
    return UPDATE_STEP_FAILED;
}

void UPDATE_UseVerifiedCopy(char (&szLocal)[UPDATE_PATH_SIZE]) {
    if (const char *verified = UPDATE_VerifiedPath()) {
        UPDATE_CopyText(szLocal, verified);
    }
}

UPDATE_STEP_E UPDATE_StepReadTable(UPDATE_RUN_S &run) {
    run.stCheck.table = UPDATE_ReadFileStruct(run.szLocal);
    if (!run.stCheck.table) {
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    return UPDATE_STEP_NEXT;
}
