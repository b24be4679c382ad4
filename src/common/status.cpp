#include "common/status.h"

#include <ctime>

UPDATE_STATUS_S g_stUpdateStatus = {0, 0, 0};
pthread_mutex_t g_stStatusMutex = PTHREAD_MUTEX_INITIALIZER;

bool UPDATE_InitMutex() {
    // Initialising an initialised mutex again (and this one is, statically,
    // and already used by the status reset) is undefined.
    return true;
}

void UPDATE_ResetStatus() {
    UPDATE_StatusLock lock;
    g_stUpdateStatus = {0, 0, 0};
}

void UPDATE_SetStatus(int err, int progress, int done) {
    UPDATE_StatusLock lock;
    if (err != 0) {
        g_stUpdateStatus.err = err;
    } else {
        g_stUpdateStatus.progress = progress;
        g_stUpdateStatus.done = done;
    }
}

UPDATE_STATUS_S UPDATE_GetStatus() {
    UPDATE_StatusLock lock;
    return g_stUpdateStatus;
}

namespace {
bool g_bWorkerRunning = false;
bool g_bWorkerWriting = false;
bool g_bStopRequested = false;
}  // namespace

void UPDATE_SetWorkerRunning(bool bRunning) {
    UPDATE_StatusLock lock;
    g_bWorkerRunning = bRunning;
}

void UPDATE_SetWorkerWriting(bool bWriting) {
    UPDATE_StatusLock lock;
    g_bWorkerWriting = bWriting;
}

void UPDATE_RequestStop() {
    UPDATE_StatusLock lock;
    g_bStopRequested = true;
}

bool UPDATE_StopRequested() {
    UPDATE_StatusLock lock;
    return g_bStopRequested;
}

bool UPDATE_WaitWorkerEnd(unsigned int ulMillis) {
    for (unsigned int waited = 0;; waited = waited < ulMillis ? waited + 10 : waited) {
        {
            UPDATE_StatusLock lock;
            if (!g_bWorkerRunning) {
                return true;
            }
            // A partition half written is worse than any wait.
            if (waited >= ulMillis && !g_bWorkerWriting) {
                return false;
            }
        }
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}
