// The -debug mode: one raw image written straight into its partition.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

#include "app/steps.h"
#include "common/request.h"
#include "fetch/transfer.h"
#include "package/board.h"

// What one single-image run fetches and writes, decided from the request.
struct UPDATE_SINGLE_IMAGE_S {
    const char *pszDev;
    uint32_t ulPartOffset;
    uint32_t ulPartSize;
    const char *pszFileName;  // the image's name on the server
    char szRemote[UPDATE_PATH_SIZE];
    char szLocal[UPDATE_PATH_SIZE];
    UPDATE_LOAD_CMD_S stFetch;  // the transfer; no arguments: nothing to run
    bool bFetch;                // whether the fetch runs at all
};

// Fills the plan for the request on the board; false when no image row
// matches the request.
[[nodiscard]] bool UPDATE_PlanSingleImage(const UPDATE_PARAM_S *pstParam, const BOARD_INFO_S *pstBoard,
                                          UPDATE_SINGLE_IMAGE_S *pstPlan);
// The single-image mode, step by step.
UPDATE_STEP_E UPDATE_LoadSingleImage(UPDATE_RUN_S &run);
off_t UPDATE_GetFileSize(const char *pszPath);
