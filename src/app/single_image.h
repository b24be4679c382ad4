// The -debug mode: one raw image written straight into its partition.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

#include "common/request.h"

// What one single-image run fetches and writes, decided from the request.
struct UPDATE_SINGLE_IMAGE_S {
    const char *pszDev;
    uint32_t ulPartOffset;
    uint32_t ulPartSize;
    const char *pszFileName;  // the image's name on the server
    char szRemote[UPDATE_PATH_SIZE];
    char szLocal[UPDATE_PATH_SIZE];
    std::vector<std::string> vecFetch;  // empty: nothing to run
    char szShown[UPDATE_PATH_SIZE];     // the fetch command for the log, password masked
    bool bFetch;                        // whether the fetch runs at all
};

// Fills the plan; -1 when no image row matches the request.
int UPDATE_PlanSingleImage(const UPDATE_PARAM_S *pstParam, UPDATE_SINGLE_IMAGE_S *pstPlan);
int UPDATE_LoadSingleImage(UPDATE_PARAM_S *pstParam);
off_t UPDATE_GetFileSize(const char *pszPath);
