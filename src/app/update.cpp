#include "app/update.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/applets.h"
#include "app/param.h"
#include "app/relocate.h"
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

// Shell line that reboots after a failed single-image write.
constexpr const char *kSingleImageRebootCmd = "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";

// Owns the request for the whole run; the log is closed on every way out
// after it was opened.
struct RunState {
    std::unique_ptr<UPDATE_PARAM_S> request;
    ~RunState() { UPDATE_CloseLog(); }
};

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

    RunState run;
    run.request.reset(new (std::nothrow) UPDATE_PARAM_S{});
    if (!run.request) {
        UPDATE_Reboot();
        return UPDATE_FAILED;
    }
    UPDATE_PARAM_S *param = run.request.get();

    std::vector<std::string> leftoverWords;
    if (UPDATE_ParseParam(argc, argv, param, leftover, &leftoverWords) == -1) {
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
        return Documented(RelocateUpdate(param, leftoverWords));
    }
    if (param->FixFlag == 1) {
        return UPDATE_Fix(static_cast<uint8_t>(param->FixValue & 0xff));
    }
    if (param->UpdateType == 0) {
        switch (param->QueryType) {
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
            default:
                break;
        }
        std::fflush(stdout);
        return 0;
    }

    // One update at a time, whatever name or path either was started by; the
    // copy would also replace the file that a running update executes from.
    if (OtherUpdateRuns()) {
        UPDATE_PrintLine(kUpdateRunning);
        return UPDATE_FAILED;
    }
    // A check ends with its message and status on every failure, never with
    // a reboot.
    const bool check = param->CheckFlag == 1;
    if (UPDATE_RelocateSelf(argv) != 0) {
        run.request.reset();
        if (!check) {
            UPDATE_Reboot();
        }
        return UPDATE_FAILED;
    }
    // Relocation re-executes with the vector as given; from here on the
    // request holds the password.
    UPDATE_HidePassword(argc, argv);
    if (FUNC_CountPid(argv[0]) >= 2) {
        UPDATE_PrintLine(kUpdateRunning);
        return UPDATE_FAILED;
    }

    if (!UPDATE_OpenLog(UPDATE_LOG_FILE)) {
        UPDATE_Print("Open log file %s failed\n", UPDATE_LOG_FILE);
    }
    UPDATE_LogStartParam(argc, argv, param);

    int result = UPDATE_CheckRemoteAddr(param);
    if (result != 0) {
        return result;
    }

    bool rebootAfterFailure = false;
    if (param->DebugFlag == 1) {
        result = UPDATE_LoadSingleImage(param);
        if (result != 0) {
            UPDATE_LOG_PUTS("load or update failed!");
            // A check never reboots, also when the image it checked is refused.
            const bool reboot = param->CheckFlag == 0;
            run.request.reset();
            UPDATE_CloseLog();
            UPDATE_CleanTmp();
            if (reboot) {
                // The run's result stands whether or not the reboot starts.
                (void)UPDATE_SystemCmd(kSingleImageRebootCmd);
            }
            return Documented(result);
        }
    } else {
        if (!UPDATE_InitMutex()) {
            UPDATE_LOG_PUTS("Init mutex failed!");
            run.request.reset();
            UPDATE_CloseLog();
            if (!check) {
                UPDATE_Reboot();
            }
            return UPDATE_FAILED;
        }
        UPDATE_SetWorkerRunning(true);
        if (UPDATE_StartThread(UPDATE_LoadUpdate, param) != 0) {
            UPDATE_SetWorkerRunning(false);
            UPDATE_LOG_PUTS("load or update failed!");
            run.request.reset();
            UPDATE_CloseLog();
            if (!check) {
                UPDATE_Reboot();
            }
            return UPDATE_FAILED;
        }
        result = UPDATE_Watch();
        if (result != 0 && param->CheckFlag == 0) {
            UPDATE_LOG_PUTS("Update failed. System reboot soon...");
            rebootAfterFailure = true;
        } else if (result != 0) {
            UPDATE_LOG_PRINTF("load or update failed!err:%d\n", result);
            param->RebootFlag = 0;
            UPDATE_CleanTmp();
        }
    }

    // A check leaves the NOR chip's lock bits as they were.
    if (!check) {
        UPDATE_UnlockFlash();
    }
    if (param->DebugFlag == 0) {
        // A failed run's worker stops at its next step; no reboot comes
        // before it has ended, however long a partition write takes.
        if (result != 0) {
            UPDATE_RequestStop();
        }
        UPDATE_WaitWorkerEnd(kWorkerEndMillis);
    }
    if (result == 0) {
        UPDATE_PrintResult(param);
        if (param->RebootFlag == 1 && param->CheckFlag == 0) {
            UPDATE_LOG_PRINTF("Update success. System reboot now...");
            UPDATE_Reboot();
        }
    } else if (rebootAfterFailure) {
        UPDATE_Reboot();
    }
    return Documented(result);
}
