// The -debug mode: one raw image written straight into its partition.
#pragma once

#include <sys/types.h>

#include "common/request.h"

int UPDATE_LoadSingleImage(UPDATE_PARAM_S *pstParam);
off_t UPDATE_GetFileSize(const char *pszPath);
