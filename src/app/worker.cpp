#include "app/worker.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <memory>
#include <new>

#include "app/app_paths.h"
#include "app/run.h"
#include "common/clock.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/progress.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/status.h"
#include "common/text.h"
#include "fetch/download_stat.h"
#include "fetch/package_auth.h"
#include "fetch/transfer.h"
#include "fetch/transport.h"
#include "flash/boot_env.h"
#include "install/install.h"
#include "package/board.h"
#include "package/package_check.h"
#include "package/package_format.h"
#include "package/version.h"

namespace {

constexpr size_t kAnswerSize = 512;
constexpr size_t kAnswerMax = kAnswerSize - 1;

int g_bServicesStopped = 0;

// Names of the result summary, by bit 0 to 10.
constexpr const char *kSummaryNames[] = {
    "uImage", "program", "uboot",       "config",       "bootlogo",      "activex",
    nullptr,  "oem",     "slave_uboot", "slave_kernel", "slave_program",
};

bool CoversBoardSet(const BOARD_INFO_S *board, uint32_t updateType) {
    const uint32_t mask = board ? board->SupportMask : 0;
    return (updateType & UPDATE_TYPE_ALL) == (mask & UPDATE_TYPE_ALL);
}

}  // namespace

bool UPDATE_ServicesStopped() {
    return g_bServicesStopped != 0;
}

namespace {

// The worker thread, joinable until UPDATE_FinishThread.
pthread_t g_stWorker;
bool g_bWorkerStarted = false;

}  // namespace

bool UPDATE_StartThread(UPDATE_THREAD_FN pfnRoutine, void *pArg) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, pfnRoutine, pArg) != 0) {
        return false;
    }
    g_stWorker = thread;
    g_bWorkerStarted = true;
    return true;
}

void UPDATE_FinishThread(bool bEnded) {
    if (!g_bWorkerStarted) {
        return;
    }
    g_bWorkerStarted = false;
    // A worker that has left its routine is joined: its thread's own clean-up
    // (the TLS library's per-thread state among it) is over before the
    // process ends. One still inside is let go with the process.
    if (bEnded) {
        (void)pthread_join(g_stWorker, nullptr);
    } else {
        (void)pthread_detach(g_stWorker);
    }
}

void UPDATE_ReportFailure(int err) {
    // The failing step's own code goes into the status in one step: setting
    // -1 first (as progress 101 does) would let the watch end with -1 in
    // between and report the wrong result.
    if (err != 0) {
        UPDATE_WriteRateFile(UPDATE_RATE_FAILED);
        UPDATE_SetStatus(err, 0, 0);
        return;
    }
    UPDATE_SetRate(UPDATE_RATE_FAILED);
    UPDATE_SetStatus(0, 0, 0);
}

namespace {

// Marks the end of the worker's routine, so the main thread can let it finish
// its closing steps before the process tears down the log it writes to.
class WorkerEnd {
public:
    WorkerEnd() = default;
    ~WorkerEnd() { UPDATE_SetWorkerRunning(false); }
    WorkerEnd(const WorkerEnd &) = delete;
    WorkerEnd &operator=(const WorkerEnd &) = delete;
};

// The worker changes the device for the scope's life, unless the run had
// failed already (Began() false: nothing may begin then); the main thread
// waits for it to end before any reboot.
class WritingScope {
public:
    WritingScope() : began_(UPDATE_BeginWriting()) {}
    ~WritingScope() {
        if (began_) {
            UPDATE_SetWorkerWriting(false);
        }
    }
    WritingScope(const WritingScope &) = delete;
    WritingScope &operator=(const WritingScope &) = delete;
    bool Began() const { return began_; }

private:
    bool began_;
};

// packageInner is the version record as the version check left it (cut at
// its first '$'); a record without '$' or NUL still ends at its field.
void WriteUpdateRecord(const char (&packageInner)[PACKET_HEAD_TEXT_SIZE]) {
    char upgraded[HEAD_TEXT_SIZE];
    UPDATE_GetHeadText(packageInner, upgraded);
    char pub[VERSION_TEXT_SIZE] = "Unknown";
    char newer[VERSION_TEXT_SIZE] = "Unknown";
    char inner[VERSION_TEXT_SIZE] = "Unknown";
    char date[BUILD_TEXT_SIZE] = {0};
    char clock[BUILD_TEXT_SIZE] = {0};
    (void)UPDATE_GetCurrentVersion(pub, newer, inner, date, clock);  // unreadable: recorded as "Unknown"
    UPDATE_UniqueFile record(std::fopen(UPDATE_RECORD_FILE, "w+"));
    if (!record) {
        UPDATE_Print("Open recent update log file %s failed\n", UPDATE_RECORD_FILE);
        return;
    }
    // "Verion" is the record's own spelling, which its readers match: keep it.
    std::fprintf(record.get(), "Previous Verion: %s\n", inner);
    std::fprintf(record.get(), "Upgraded Verion: %s\n", upgraded);
    std::fflush(record.get());
    (void)UPDATE_SystemCmd(UPDATE_CMD_RECORD_DATE);
}

// The runtime directory lies on the configuration partition, and the models
// are copied for the version being installed: both only for a package that
// passed every check, right before the device is changed.
void PrepareWrite(void *versions) {
    if (UPDATE_StoppedBefore("the preparation")) {
        return;
    }
    UPDATE_CleanRuntime();
    if (UPDATE_StoppedBefore("the model copy")) {
        return;
    }
    if (UPDATE_NeedCopyModel(*static_cast<const UPDATE_VERSIONS_S *>(versions))) {
        UPDATE_CopyModels();
    }
}

bool CarriesUboot(const UPDATE_RUN_S &run) {
    return UPDATE_GetFileEntry(&run.stCheck.table, run.pstBoard->stUboot.Index)->FileLength != 0;
}

// The payload does not match its CRC: the package is removed with the
// progress file before the failure is published.
UPDATE_STEP_E CrcFailed(UPDATE_RUN_S &run) {
    UPDATE_LOG_PUTS("update check crc failed.\n");
    UPDATE_CleanTmp();
    UPDATE_ReportFailure(UPDATE_CRC_MISMATCH);
    run.iCode = UPDATE_CRC_MISMATCH;
    return UPDATE_STEP_FAILED;
}

UPDATE_STEP_E FetchPackage(UPDATE_RUN_S &run) {
    run.compat.reset(new (std::nothrow) char[PACKET_COMPAT_LIST_SIZE]());
    if (!run.compat) {
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    int rc = UPDATE_LoadPackage(run.stSource, run.szName, run.szHead, run.compat.get());
    if (rc != 0) {
        return UPDATE_StepFailed(run, rc);
    }
    UPDATE_UseVerifiedCopy(run.szLocal);
    return UPDATE_STEP_NEXT;
}

bool ConfirmOnConsole() {
    return UPDATE_Confirm();
}

// The package's refusal: its line, the package and the progress file removed
// for a payload that does not match its CRC, and the failure published.
UPDATE_STEP_E PackageRefused(UPDATE_RUN_S &run, const UPDATE_PACKAGE_STEP_S &step) {
    UPDATE_LOG_PUTS("%s", step.pszFailed);
    if (run.stCheck.iCode == UPDATE_CRC_MISMATCH) {
        UPDATE_CleanTmp();
    }
    UPDATE_ReportFailure(run.stCheck.iCode);
    return UPDATE_StepFailed(run, run.stCheck.iCode);
}

// Nothing on the device changes before the package's checks (the list mkpkg
// check runs too) have passed: table, the boot loader's question, versions,
// and every image the run writes whole and within its partition.
UPDATE_STEP_E CheckPackage(UPDATE_RUN_S &run) {
    UPDATE_PACKAGE_CHECK_S &check = run.stCheck;
    check.pstBoard = run.pstBoard;
    check.pszPackage = run.szLocal;
    check.ulType = run.pstRequest->UpdateType;
    check.iForce = run.pstRequest->ForceFlag;
    check.bCheckOnly = run.bCheckOnly;
    check.pfnConfirm = ConfirmOnConsole;
    // The verified copy's CRC was taken as it was copied.
    check.pfnCheckCrc = UPDATE_CheckPayloadCrc;
    check.pszHead = &run.szHead;
    check.pszCompat = reinterpret_cast<char(*)[PACKET_COMPAT_LIST_SIZE]>(run.compat.get());
    const UPDATE_PACKAGE_STEP_S *refused = UPDATE_RunPackageChecks(check, UPDATE_CHECK_DECIDE);
    return refused != nullptr ? PackageRefused(run, *refused) : UPDATE_STEP_NEXT;
}

// The configuration files go, and the models come, right before the first
// change: before the re-seal when there is one, otherwise after the
// installation's first CRC check.
UPDATE_STEP_E ResealEnvironment(UPDATE_RUN_S &run) {
    if (run.pstRequest->UpdateType & UPDATE_TYPE_UBOOT) {
        if (!UPDATE_NeedUpdateEnv(run.stCheck.stVersions)) {
            UPDATE_LOG_PUTS("\nno need to update envcrc bakenvcrc. \n");
        } else if (run.bCheckOnly) {
            UPDATE_LOG_PUTS("\ncheck only: envcrc bakenvcrc left as they are. \n");
        } else if (!CarriesUboot(run)) {
            // The new seal is for the boot loader of the package: without one
            // written, the boot loader in place would reject both copies.
            UPDATE_LOG_PUTS("\nu-boot not carried by the package: envcrc bakenvcrc left as they are. \n");
        } else {
            // The environment is sealed for the boot loader about to be
            // written: only once the package has proved whole.
            if (!run.bForce && !UPDATE_CheckPayloadCrc(run.stCheck.ulCrc, run.szLocal)) {
                return CrcFailed(run);
            }
            WritingScope writing;
            if (!writing.Began()) {
                (void)UPDATE_StoppedBefore("the re-seal");
                return UPDATE_StepFailed(run, UPDATE_FAILED);
            }
            PrepareWrite(&run.stCheck.stVersions);
            run.bPrepared = true;
            if (UPDATE_StoppedBefore("the re-seal")) {
                return UPDATE_StepFailed(run, UPDATE_FAILED);
            }
            int rc = UPDATE_UpdateEnvCrc(run.stCheck.stVersions);
            if (rc != 0) {
                UPDATE_LOG_PRINTF("\nfailed to update back env iRet %d.\n", rc);
                UPDATE_ReportFailure(UPDATE_FAILED);
                return UPDATE_StepFailed(run, UPDATE_FAILED);
            }
            UPDATE_LOG_PUTS("\nsuccess to update envcrc bakenvcrc. \n");
        }
    }
    run.compat.reset();
    return UPDATE_STEP_NEXT;
}

// A check ends here: what the package's checks prove last (the payload CRC)
// is all that is left.
UPDATE_STEP_E EndCheck(UPDATE_RUN_S &run) {
    if (!run.bCheckOnly) {
        return UPDATE_STEP_NEXT;
    }
    if (const UPDATE_PACKAGE_STEP_S *refused = UPDATE_RunPackageChecks(run.stCheck, UPDATE_CHECK_PROVE)) {
        return PackageRefused(run, *refused);
    }
    UPDATE_SetStatus(0, 0, 1);
    return UPDATE_STEP_DONE;
}

UPDATE_STEP_E Install(UPDATE_RUN_S &run) {
    if (UPDATE_StoppedBefore("the installation")) {
        return UPDATE_StepFailed(run, UPDATE_FAILED);
    }
    if (g_bServicesStopped == 0) {
        UPDATE_StopServices();
    }
    UPDATE_INSTALL_S install{};
    install.pstParam = run.pstRequest;
    install.pstBoard = run.pstBoard;
    install.pszBinFile = run.szLocal;
    install.pstFileStruct = &run.stCheck.table;
    install.ulCrcNum = run.stCheck.ulCrc;
    if (!run.bPrepared) {
        install.pfnBeforeWrite = PrepareWrite;
        install.pBeforeWriteCtx = &run.stCheck.stVersions;
    }
    int rc = UPDATE_FAILED;
    {
        WritingScope writing;
        if (writing.Began()) {
            rc = UPDATE_InstallAll(&install);
        } else {
            (void)UPDATE_StoppedBefore("the installation");
        }
    }
    if (rc != 0) {
        UPDATE_LOG_PRINTF("update failed! please try again!, ulRet=%d\n", rc);
        UPDATE_ReportFailure(rc);
        return UPDATE_StepFailed(run, rc);
    }
    UPDATE_SetRate(UPDATE_RATE_INSTALLED);
    return UPDATE_STEP_NEXT;
}

UPDATE_STEP_E RecordUpdate(UPDATE_RUN_S &run) {
    if (CoversBoardSet(run.pstBoard, run.pstRequest->UpdateType)) {
        WriteUpdateRecord(run.szHead);
    }
    UPDATE_LOG_PUTS("done!\n");
    UPDATE_CleanPackage();
    return UPDATE_STEP_NEXT;
}

// The worker's installation, step by step.
constexpr UPDATE_STEP_S kInstallFlow[] = {
    {"fetch", "compare version failed.\n", UPDATE_STEP_NO_RATE, FetchPackage},
    {"check package", nullptr, UPDATE_STEP_NO_RATE, CheckPackage},
    {"re-seal environment", nullptr, UPDATE_STEP_NO_RATE, ResealEnvironment},
    {"end a check", nullptr, UPDATE_STEP_NO_RATE, EndCheck},
    {"install", nullptr, UPDATE_RATE_DONE, Install},
    {"record", nullptr, UPDATE_STEP_NO_RATE, RecordUpdate},
};

// The worker's installation: the result is published through the status
// record.
UPDATE_STEP_E RunWorker(UPDATE_RUN_S &run) {
    UPDATE_LOG("UPDATE_LoadUpdate\n");
    if (UPDATE_IsServerTransfer(run.stSource.usTransType) && g_bServicesStopped == 0) {
        UPDATE_StopServices();
    }
    UPDATE_LOG_PUTS("cp lib and tools.\n");
    return UPDATE_RunSteps(kInstallFlow, run, true);
}

}  // namespace

void *UPDATE_LoadUpdate(void *pArg) {
    WorkerEnd end;
    // The worker publishes its result through the status record.
    (void)RunWorker(*static_cast<UPDATE_RUN_S *>(pArg));
    return nullptr;
}

int UPDATE_Watch() {
    UPDATE_LOG_PUTS("Begin to start watch!\n");
    int result = 0;
    int highest = 0;
    int stalls = 0;
    // New bytes of a fetch count as progress: a slow download is no stall.
    double bytes = UPDATE_DownloadedBytes();
    do {
        UPDATE_STATUS_S now = UPDATE_GetStatus();
        if (now.err != 0) {
            result = now.err;
            UPDATE_LOG_PRINTF("err:%d!\n", result);
            break;
        }
        if (now.done == 1 || now.progress > 99) {
            break;
        }
        const double held = UPDATE_DownloadedBytes();
        if (now.progress > highest || held > bytes) {
            highest = std::max(highest, now.progress);
            bytes = held;
            stalls = 0;
        } else {
            ++stalls;
        }
        // A poll a second, cut short when the worker publishes its end.
        UPDATE_AwaitEnd(UPDATE_TickNanos());
    } while (stalls <= UPDATE_WATCH_STALL_LIMIT);
    if (stalls > UPDATE_WATCH_STALL_LIMIT) {
        result = UPDATE_STALLED;
    }
    return result;
}

void UPDATE_StopServices() {
    g_bServicesStopped = 1;
    (void)UPDATE_SystemCmd(UPDATE_CMD_STOP_AGENT);
    (void)UPDATE_SystemCmd(UPDATE_CMD_STOP_SERVICES);
    UPDATE_SleepSeconds(3);
    (void)UPDATE_SystemCmd(UPDATE_CMD_KILL_DATABASE);
    UPDATE_SleepSeconds(1);
}

int UPDATE_CleanRuntime() {
    (void)UPDATE_SystemCmd(UPDATE_CMD_RM_RUNTIME_MODULES);
    (void)UPDATE_SystemCmd(UPDATE_CMD_RM_RUNTIME_SCRIPTS);
    UPDATE_SleepSeconds(1);
    return 0;
}

void UPDATE_CopyModels() {
    (void)UPDATE_SystemCmd(UPDATE_CMD_MAKE_MODEL_DIR);
    UPDATE_SleepMillis(1);
    (void)UPDATE_SystemCmd(UPDATE_CMD_COPY_MODELS);
}

int UPDATE_ReadLine(char *pszAnswer) {
    size_t len = 0;
    bool escape = false;
    bool sequence = false;
    for (;;) {
        unsigned char c = 0;
        if (read(STDIN_FILENO, &c, 1) != 1) {
            break;
        }
        if (c == 13) {
            break;
        }
        if (c == 8) {
            if (len > 0) {
                --len;
                UPDATE_Print("\b \b");
            }
        } else if (c == 27) {
            escape = true;
        } else if (c == '[') {
            if (escape) {
                sequence = true;
            }
        } else if (c >= 'A' && c <= 'D' && sequence) {
            escape = false;
            sequence = false;
        } else if (c >= 32 && c <= 126) {
            if (len < kAnswerMax) {
                pszAnswer[len++] = static_cast<char>(c);
                UPDATE_Print("%c", c);
            }
        }
    }
    pszAnswer[len] = '\0';
    return 0;
}

bool UPDATE_Confirm() {
    termios saved{};
    bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    UPDATE_Print("\r\nplease make sure the device will not be powered off or rebooted while updating!");
    UPDATE_Print("\r\nplease confirm (y/n):");
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        UPDATE_LOG("Set Attributes First Failed!\n");
    }
    cfmakeraw(&quiet);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        UPDATE_LOG("Set Attributes Second Failed!\n");
    }
    char answer[kAnswerSize] = {0};
    UPDATE_ReadLine(answer);
    if (haveTerminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    answer[kAnswerMax] = '\0';
    return std::strcmp(answer, "yes") == 0 || std::strcmp(answer, "y") == 0;
}

void UPDATE_PrintResult(const UPDATE_PARAM_S *pstParam, const BOARD_INFO_S *pstBoard) {
    if (pstParam->UpdateType & UPDATE_TYPE_SELF) {
        return;
    }
    if (CoversBoardSet(pstBoard, pstParam->UpdateType)) {
        UPDATE_LOG_PUTS("update all success!\n");
        return;
    }
    for (unsigned bit = 0; bit <= 10; ++bit) {
        if ((pstParam->UpdateType & (1u << bit)) && kSummaryNames[bit] != nullptr) {
            UPDATE_LOG_PRINTF("update %s success!\n", kSummaryNames[bit]);
        }
    }
}
