#include "common/status.h"

#include "common/log.h"

#include <signal.h>
#include <cerrno>
#include <ctime>

UPDATE_STATUS_S g_stUpdateStatus = {0, 0, 0};
pthread_mutex_t g_stStatusMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

bool g_bWorkerRunning = false;
bool g_bWorkerWriting = false;
bool g_bStopRequested = false;
pid_t g_iStoppableChild = -1;

// Wakes the watch when the worker publishes its end, and the finish when the
// worker leaves its routine or its writing. Measured on the monotonic clock:
// a clock set during the run must not stretch a wait.
struct StatusSignal {
    pthread_cond_t cond;
    StatusSignal() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
};

pthread_cond_t *Signal() {
    static StatusSignal signal;
    return &signal.cond;
}

// The status the watch ends on. Called with the mutex held.
bool EndPublished() {
    return g_stUpdateStatus.err != 0 || g_stUpdateStatus.done == 1 || g_stUpdateStatus.progress > 99;
}

timespec DeadlineAfter(double nanos) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    const long long add = nanos > 0 ? static_cast<long long>(nanos) : 0;
    const long long sum = at.tv_nsec + add % 1000000000LL;
    at.tv_sec += static_cast<time_t>(add / 1000000000LL + sum / 1000000000LL);
    at.tv_nsec = static_cast<long>(sum % 1000000000LL);
    return at;
}

// Waits on the signal until done() holds or the deadline passes; the mutex held.
template <typename Done>
void WaitUntil(const timespec &deadline, Done done) {
    while (!done()) {
        if (pthread_cond_timedwait(Signal(), &g_stStatusMutex, &deadline) == ETIMEDOUT) {
            return;
        }
    }
}

}  // namespace

bool UPDATE_InitMutex() {
    // Initialising an initialised mutex again (and this one is, statically,
    // and already used by the status reset) is undefined.
    return true;
}

void UPDATE_ResetStatus() {
    UPDATE_StatusLock lock;
    g_stUpdateStatus = {0, 0, 0};
    g_bStopRequested = false;
    g_iStoppableChild = -1;
}

void UPDATE_SetStatus(int err, int progress, int done) {
    UPDATE_StatusLock lock;
    if (err != 0) {
        g_stUpdateStatus.err = err;
    } else {
        g_stUpdateStatus.progress = progress;
        g_stUpdateStatus.done = done;
    }
    if (EndPublished()) {
        pthread_cond_broadcast(Signal());
    }
}

UPDATE_STATUS_S UPDATE_GetStatus() {
    UPDATE_StatusLock lock;
    return g_stUpdateStatus;
}

void UPDATE_SetWorkerRunning(bool bRunning) {
    UPDATE_StatusLock lock;
    g_bWorkerRunning = bRunning;
    pthread_cond_broadcast(Signal());
}

void UPDATE_SetWorkerWriting(bool bWriting) {
    UPDATE_StatusLock lock;
    g_bWorkerWriting = bWriting;
    pthread_cond_broadcast(Signal());
}

bool UPDATE_BeginWriting() {
    UPDATE_StatusLock lock;
    if (g_bStopRequested) {
        return false;
    }
    g_bWorkerWriting = true;
    return true;
}

pid_t UPDATE_RequestStop() {
    UPDATE_StatusLock lock;
    g_bStopRequested = true;
    // Still unreaped (the runner drops it before it reaps): the number is
    // the fetch's own.
    const pid_t child = g_iStoppableChild;
    if (child > 0) {
        (void)kill(child, SIGKILL);
    }
    return child;
}

bool UPDATE_StopRequested() {
    UPDATE_StatusLock lock;
    return g_bStopRequested;
}

bool UPDATE_StoppedBefore(const char *pszWhat) {
    if (!UPDATE_StopRequested()) {
        return false;
    }
    UPDATE_LOG_PUTS("the update has failed: %s is not started\n", pszWhat);
    return true;
}

void UPDATE_HoldStoppableChild(pid_t child) {
    UPDATE_StatusLock lock;
    g_iStoppableChild = child;
    if (g_bStopRequested && child > 0) {
        (void)kill(child, SIGKILL);
    }
}

void UPDATE_DropStoppableChild() {
    UPDATE_StatusLock lock;
    g_iStoppableChild = -1;
}

void UPDATE_AwaitEnd(double dNanos) {
    const timespec deadline = DeadlineAfter(dNanos);
    UPDATE_StatusLock lock;
    WaitUntil(deadline, EndPublished);
}

bool UPDATE_WaitWorkerEnd(unsigned int ulMillis) {
    const timespec deadline = DeadlineAfter(static_cast<double>(ulMillis) * 1e6);
    UPDATE_StatusLock lock;
    WaitUntil(deadline, [] { return !g_bWorkerRunning; });
    // A partition half written is worse than any wait.
    while (g_bWorkerRunning && g_bWorkerWriting) {
        pthread_cond_wait(Signal(), &g_stStatusMutex);
    }
    return !g_bWorkerRunning;
}
