// The update worker thread and the progress watch on the main thread.
#pragma once

#include "common/log.h"

#include "common/cleanup.h"
#include "common/request.h"
#include "package/board.h"

using UPDATE_THREAD_FN = void *(*)(void *);

// Starts the worker thread; false when it could not be started. The thread
// is joined or let go by UPDATE_FinishThread.
[[nodiscard]] bool UPDATE_StartThread(UPDATE_THREAD_FN pfnRoutine, void *pArg);
// bEnded: the worker has left its routine (UPDATE_WaitWorkerEnd), and its
// thread is joined; otherwise it is detached.
void UPDATE_FinishThread(bool bEnded);
// The worker thread: pArg is the run (UPDATE_RUN_S).
void *UPDATE_LoadUpdate(void *pArg);
int UPDATE_Watch();
void UPDATE_ReportFailure(int err);

void UPDATE_StopServices();
// Whether this process has stopped the recorder's services already.
bool UPDATE_ServicesStopped();
int UPDATE_CleanRuntime();
void UPDATE_CopyModels();
// Asks the operator on the console; true for "y" or "yes".
[[nodiscard]] bool UPDATE_Confirm();
int UPDATE_ReadLine(char *pszAnswer);
void UPDATE_PrintResult(const UPDATE_PARAM_S *pstParam, const BOARD_INFO_S *pstBoard);

// Poll interval and stall limit of the watch.
inline constexpr int UPDATE_WATCH_STALL_LIMIT = 600;
