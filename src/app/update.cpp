#include "app/update.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/applets.h"
#include "app/instance_lock.h"
#include "app/param.h"
#include "app/reboot.h"
#include "app/relocate.h"
#include "app/run.h"
#include "app/single_image.h"
#include "app/worker.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/status.h"
#include "fetch/download_stat.h"
#include "fetch/http_download.h"
#include "fetch/package_auth.h"
#include "package/board.h"
#include "package/version.h"

namespace {

// How long the finish lets the worker complete its closing steps (update
// record, package removal) before the run ends and takes the worker with it.
constexpr unsigned int kWorkerEndMillis = 10000;

// Why a second instance is refused.
constexpr const char *kUpdateRunning = "Update is running, please wait.";

// Owns the request and the run for the whole run; the log is closed on
// every way out after it was opened.
struct RunState {
    std::unique_ptr<UPDATE_PARAM_S> request;
    std::unique_ptr<UPDATE_RUN_S> run;
    ~RunState() { UPDATE_CloseLog(); }
};

// How a run that got past the parser leaves: each way out has one owner
// (Leave).
enum class Ending {
    kReturn,                  // the status only
    kReboot,                  // the log closed, then the staged reboot
    kCleanTmp,                // the log closed, the run's files in /tmp removed
    kCleanTmpAndShellReboot,  // the same, then the shell reboot of the single-image mode
};

struct Outcome {
    int result;
    Ending ending;
    // The worker has not left its routine: the request and the run it reads
    // stay in place until the process ends.
    bool workerInside = false;
};

// A failure that reboots, except in a check, which ends with its message
// and status on every failure.
Outcome FailedRun(bool check) {
    return {UPDATE_FAILED, check ? Ending::kReturn : Ending::kReboot};
}

// Another update runs: it holds the lock, or it executes the RAM copy (a
// tool that takes no lock). Asked before anything is fetched or copied. A
// lock that cannot be taken (the lock file is no regular file, or cannot be
// opened) counts as taken: the run never goes on unlocked.
bool OtherUpdateRuns() {
    return UPDATE_TakeUpdateLock() != UPDATE_LOCK_HELD || UPDATE_RamCopyInUse();
}

// The status an update run ends with: one of the run's own codes (and the
// download's, which its status record carries); a program's status that
// reached this far (an erase that exited 1, a missing program's 127) is a
// plain failure.
int Documented(int result) {
    switch (result) {
        case UPDATE_OK:
        case UPDATE_FAILED:
        case UPDATE_NOT_NEWER:
        case UPDATE_BOARD_MISMATCH:
        case UPDATE_CRC_MISMATCH:
        case UPDATE_STALLED:
        case UPDATE_DL_TOO_SMALL:
        case UPDATE_DL_FAILED:
            return result;
        default:
            return UPDATE_FAILED;
    }
}

}  // namespace

int UPDATE_Fix(uint8_t ucValue) {
    (void)ucValue;
    return 0;
}

namespace {

int Leave(RunState &state, const Outcome &outcome) {
    if (outcome.workerInside) {
        (void)state.request.release();
        (void)state.run.release();
    }
    if (outcome.ending != Ending::kReturn) {
        state.request.reset();
        UPDATE_CloseLog();
    }
    switch (outcome.ending) {
        case Ending::kReboot:
            UPDATE_Reboot();
            break;
        case Ending::kCleanTmpAndShellReboot:
            UPDATE_CleanTmp();
            UPDATE_RebootByShell();
            break;
        case Ending::kCleanTmp:
            UPDATE_CleanTmp();
            break;
        case Ending::kReturn:
            break;
    }
    return Documented(outcome.result);
}

// The informational options: what to print when no image type was chosen.
int AnswerQuery(uint16_t queryType) {
    switch (queryType) {
        case UPDATE_QUERY_INNER:
            UPDATE_ShowVersion(0);
            break;
        case UPDATE_QUERY_VERSION:
            UPDATE_ShowVersion(20);
            UPDATE_ShowPackageKeys();
            UPDATE_ShowTlsLibrary();
            break;
        case UPDATE_QUERY_USAGE:
            UPDATE_PrintUsage();
            break;
        case UPDATE_QUERY_HELP:
            UPDATE_PrintHelp();
            break;
        case UPDATE_QUERY_RELEASE:
            UPDATE_PrintRelease();
            break;
        default:
            break;
    }
    std::fflush(stdout);
    return 0;
}

// The end of a run that got to its flow: the NOR chip unlocked, the worker
// ended, the summary and the reboot.
Outcome EndRun(UPDATE_RUN_S &run, int result, bool rebootAfterFailure, bool cleanTmp = false) {
    UPDATE_PARAM_S *param = run.pstRequest;
    bool workerInside = false;
    // A check leaves the NOR chip's lock bits as they were.
    if (!run.bCheckOnly) {
        UPDATE_UnlockFlash(run.pstBoard);
    }
    if (param->DebugFlag == 0) {
        // A failed run's worker (stopped before its failure was declared)
        // begins no further step; no reboot comes before it has ended,
        // however long a partition write takes.
        workerInside = !UPDATE_WaitWorkerEnd(kWorkerEndMillis);
        UPDATE_FinishThread(!workerInside);
    }
    // Once the worker has published its last value: a failed check leaves
    // no progress file behind.
    if (cleanTmp) {
        UPDATE_CleanTmp();
    }
    if (result == 0) {
        UPDATE_PrintResult(param, run.pstBoard);
        if (param->RebootFlag == 1 && param->CheckFlag == 0) {
            UPDATE_LOG_PRINTF("Update success. System reboot now...");
            UPDATE_Reboot();
        }
    } else if (rebootAfterFailure) {
        UPDATE_Reboot();
    }
    return {result, Ending::kReturn, workerInside};
}

// The single-image mode on the main thread.
Outcome RunSingleImage(UPDATE_RUN_S &run) {
    if (UPDATE_LoadSingleImage(run) == UPDATE_STEP_FAILED) {
        UPDATE_LOG_PUTS("load or update failed!");
        // A check never reboots, also when the image it checked is refused.
        return {run.iCode, run.bCheckOnly ? Ending::kCleanTmp : Ending::kCleanTmpAndShellReboot};
    }
    return EndRun(run, UPDATE_OK, false);
}

// The worker thread's installation, watched from the main thread, and the
// end of the run once the watch has ended.
Outcome RunWatched(UPDATE_RUN_S &run) {
    if (!UPDATE_InitMutex()) {
        UPDATE_LOG_PUTS("Init mutex failed!");
        return FailedRun(run.bCheckOnly);
    }
    UPDATE_SetWorkerRunning(true);
    if (!UPDATE_StartThread(UPDATE_LoadUpdate, &run)) {
        UPDATE_SetWorkerRunning(false);
        UPDATE_LOG_PUTS("load or update failed!");
        return FailedRun(run.bCheckOnly);
    }
    UPDATE_PARAM_S *param = run.pstRequest;
    int result = UPDATE_Watch();
    // The worker is stopped before the failure is declared: nothing that
    // changes the device begins after the failure line, and a fetch still
    // running is killed.
    if (result != 0) {
        const pid_t fetch = UPDATE_RequestStop();
        if (fetch > 0) {
            UPDATE_LOG("the fetch (process %d) is ended\n", static_cast<int>(fetch));
        }
    }
    bool rebootAfterFailure = false;
    bool cleanTmp = false;
    if (result != 0 && param->CheckFlag == 0) {
        UPDATE_LOG_PUTS("Update failed. System reboot soon...");
        rebootAfterFailure = true;
    } else if (result != 0) {
        UPDATE_LOG_PRINTF("load or update failed!err:%d\n", result);
        param->RebootFlag = 0;
        cleanTmp = true;
    }
    return EndRun(run, result, rebootAfterFailure, cleanTmp);
}

// The run once the request is known to be an update: one instance, from
// RAM, with the log open.
Outcome RunUpdate(UPDATE_RUN_S &run, int argc, char **argv) {
    // One update at a time, whatever name or path either was started by; the
    // copy would also replace the file that a running update executes from.
    if (OtherUpdateRuns()) {
        UPDATE_PrintLine(kUpdateRunning);
        return {UPDATE_FAILED, Ending::kReturn};
    }
    if (UPDATE_RelocateSelf(argv) != 0) {
        return {UPDATE_FAILED, run.bCheckOnly ? Ending::kReturn : Ending::kReboot};
    }
    // Relocation re-executes with the vector as given; from here on the
    // request holds the password.
    UPDATE_HidePassword(argc, argv);
    if (FUNC_CountPid(argv[0]) >= 2) {
        UPDATE_PrintLine(kUpdateRunning);
        return {UPDATE_FAILED, Ending::kReturn};
    }
    if (!UPDATE_OpenLog(UPDATE_LOG_FILE)) {
        UPDATE_Print("Open log file %s failed\n", UPDATE_LOG_FILE);
    }
    UPDATE_LogStartParam(argc, argv, run.pstRequest);
    if (!UPDATE_CheckRemoteAddr(run.pstRequest)) {
        return {UPDATE_FAILED, Ending::kReturn};
    }
    return run.pstRequest->DebugFlag == 1 ? RunSingleImage(run) : RunWatched(run);
}

}  // namespace

int update(int argc, char **argv) {
    char leftover[UPDATE_PARAM_TEXT_SIZE] = {0};
    UPDATE_ResetStatus();
    g_stDownloadStat = DOWNLOAD_STAT_S{};

    if (!UPDATE_SelectBoard(&g_pstBoardInfo)) {
        return UPDATE_FAILED;
    }
    if (argc <= 1) {
        UPDATE_PrintUsage();
        return UPDATE_FAILED;
    }
    if (argv[1][0] != '-') {
        if (const APPLET_S *applet = UPDATE_FindApplet(argv[1])) {
            return applet->pfnEntry(argc - 1, argv + 1);
        }
    }

    RunState state;
    state.request.reset(new (std::nothrow) UPDATE_PARAM_S{});
    state.run.reset(new (std::nothrow) UPDATE_RUN_S{});
    if (!state.request || !state.run) {
        return Leave(state, {UPDATE_FAILED, Ending::kReboot});
    }
    UPDATE_PARAM_S *param = state.request.get();
    UPDATE_RUN_S &run = *state.run;

    if (UPDATE_ParseParam(argc, argv, param, leftover, &run.vecLeftover) == -1) {
        // Handed over, the package's tool would take its own "-loop" as the
        // missing value: refused before anything is fetched.
        if (UPDATE_IsValueMissing(argc, argv)) {
            UPDATE_PrintUsage();
            return UPDATE_FAILED;
        }
        UPDATE_HidePassword(argc, argv);
        // The hand-over fetches into /tmp and extracts /tmp/busybox: never
        // beside another update.
        if (OtherUpdateRuns()) {
            UPDATE_PrintLine(kUpdateRunning);
            return UPDATE_FAILED;
        }
        UPDATE_MakeRun(param, g_pstBoardInfo, &run);
        const bool handedOver = RelocateUpdate(run) != UPDATE_STEP_FAILED;
        return Leave(state, {handedOver ? UPDATE_OK : run.iCode, Ending::kReturn});
    }
    if (param->FixFlag == 1) {
        return UPDATE_Fix(static_cast<uint8_t>(param->FixValue & 0xff));
    }
    if (param->UpdateType == 0) {
        return AnswerQuery(param->QueryType);
    }
    UPDATE_MakeRun(param, g_pstBoardInfo, &run);
    return Leave(state, RunUpdate(run, argc, argv));
}
