// The update worker thread and the progress watch on the main thread.
#pragma once

#include "common/log.h"

#include "common/cleanup.h"
#include "common/request.h"

using UPDATE_THREAD_FN = void *(*)(void *);

int UPDATE_StartThread(UPDATE_THREAD_FN pfnRoutine, void *pArg);
void *UPDATE_LoadUpdate(void *pArg);
int UPDATE_Watch();
void UPDATE_ReportFailure(int err);
// A failed step of a run: its message logged with its console echo, the
// failure published with the code (UPDATE_ReportFailure), the code as the
// expression's value, so that the step reads "return UPDATE_FAIL_STEP(...)".
#define UPDATE_FAIL_STEP(code, ...) (UPDATE_LOG_PUTS(__VA_ARGS__), UPDATE_ReportFailure(code), (code))
#define UPDATE_FAIL_STEP_PRINTF(code, ...) (UPDATE_LOG_PRINTF(__VA_ARGS__), UPDATE_ReportFailure(code), (code))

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
