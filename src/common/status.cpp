#include "common/status.h"

UPDATE_STATUS_S g_stUpdateStatus = {0, 0, 0};
pthread_mutex_t g_stStatusMutex = PTHREAD_MUTEX_INITIALIZER;

int UPDATE_InitMutex() {
    return pthread_mutex_init(&g_stStatusMutex, nullptr);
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
