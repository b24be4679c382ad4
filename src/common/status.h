// The worker's published state, read by the watch on the main thread.
#pragma once

#include <pthread.h>
#include <sys/types.h>

struct UPDATE_STATUS_S {
    int err;       // last non-zero error code, 0 while none is known
    int progress;  // percentage
    int done;      // 1 when a check-only run has finished
};

extern UPDATE_STATUS_S g_stUpdateStatus;
extern pthread_mutex_t g_stStatusMutex;

// The status mutex is initialised statically: nothing is left to do at the
// start of a run, which the entry still asks for; always true.
[[nodiscard]] bool UPDATE_InitMutex();
// Zeroes the status (at the start of a run).
void UPDATE_ResetStatus();
// A non-zero code is stored in err alone; otherwise progress and done are stored.
void UPDATE_SetStatus(int err, int progress, int done);
// One consistent copy of the three fields.
[[nodiscard]] UPDATE_STATUS_S UPDATE_GetStatus();

// Whether the worker thread is still inside its routine.
void UPDATE_SetWorkerRunning(bool bRunning);
// Whether the worker is changing the device (flash, boot environment).
void UPDATE_SetWorkerWriting(bool bWriting);
// The worker begins to change the device: false, and nothing marked, once the
// run has failed. Asked and marked in one step with UPDATE_RequestStop, so
// that what begins has begun before the failure is declared; ended with
// UPDATE_SetWorkerWriting(false).
[[nodiscard]] bool UPDATE_BeginWriting();
// Waits up to ulMillis for the worker to leave its routine, and beyond for
// as long as it is changing the device; true when it has left.
bool UPDATE_WaitWorkerEnd(unsigned int ulMillis);
// The run has failed: the worker begins no further step, and a fetch it is
// running (UPDATE_HoldStoppableChild) is killed. The fetch's process number,
// or -1 when none ran.
pid_t UPDATE_RequestStop();
[[nodiscard]] bool UPDATE_StopRequested();
// Asked before a part of the run that changes the device begins: true, with
// "the update has failed: WHAT is not started" on the console, once the run
// has failed.
[[nodiscard]] bool UPDATE_StoppedBefore(const char *pszWhat);
// The fetch program the worker waits for, which a failed run kills
// (at once when the run has failed already); dropped before it is reaped.
void UPDATE_HoldStoppableChild(pid_t child);
void UPDATE_DropStoppableChild();
// Waits dNanos, or less once the status holds the worker's end (an error,
// a finished check, progress above 99).
void UPDATE_AwaitEnd(double dNanos);

// Holds the status mutex for a scope.
class UPDATE_StatusLock {
public:
    UPDATE_StatusLock() { pthread_mutex_lock(&g_stStatusMutex); }
    ~UPDATE_StatusLock() { pthread_mutex_unlock(&g_stStatusMutex); }
    UPDATE_StatusLock(const UPDATE_StatusLock &) = delete;
    UPDATE_StatusLock &operator=(const UPDATE_StatusLock &) = delete;
};
