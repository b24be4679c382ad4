// The worker's published state, read by the watch on the main thread.
#pragma once

#include <pthread.h>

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
// Waits up to ulMillis for the worker to leave its routine, and beyond for
// as long as it is changing the device; true when it has left.
bool UPDATE_WaitWorkerEnd(unsigned int ulMillis);
// The run has failed: the worker stops at its next step.
void UPDATE_RequestStop();
[[nodiscard]] bool UPDATE_StopRequested();

// Holds the status mutex for a scope.
class UPDATE_StatusLock {
public:
    UPDATE_StatusLock() { pthread_mutex_lock(&g_stStatusMutex); }
    ~UPDATE_StatusLock() { pthread_mutex_unlock(&g_stStatusMutex); }
    UPDATE_StatusLock(const UPDATE_StatusLock &) = delete;
    UPDATE_StatusLock &operator=(const UPDATE_StatusLock &) = delete;
};
