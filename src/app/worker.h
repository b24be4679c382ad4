// The update worker thread and the progress watch on the main thread.
#pragma once

#include "common/cleanup.h"
#include "common/request.h"

using UPDATE_THREAD_FN = void *(*)(void *);

int UPDATE_StartThread(UPDATE_THREAD_FN pfnRoutine, void *pArg);
void *UPDATE_LoadUpdate(void *pArg);
int UPDATE_Watch();
void UPDATE_ReportFailure(int err);

void UPDATE_StopServices();
// Whether this process has stopped the recorder's services already.
bool UPDATE_ServicesStopped();
int UPDATE_CleanRuntime();
void UPDATE_CopyModels();
int UPDATE_Confirm();
int UPDATE_ReadLine(char *pszAnswer);
void UPDATE_PrintResult(const UPDATE_PARAM_S *pstParam);

// Poll interval and stall limit of the watch.
inline constexpr int UPDATE_WATCH_STALL_LIMIT = 600;
