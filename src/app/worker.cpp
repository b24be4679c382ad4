#include "app/worker.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/runner.h"
#include "common/status.h"
#include "package/board.h"

namespace {

constexpr size_t kAnswerSize = 512;
constexpr size_t kAnswerMax = kAnswerSize - 1;

int g_bServicesStopped = 0;
char g_szAnswer[kAnswerSize];

// Names of the result summary, by bit 0 to 10.
constexpr const char *kSummaryNames[] = {
    "uImage", "program", "uboot", "config", "bootlogo", "activex", nullptr, "oem",
    "slave_uboot", "slave_kernel", "slave_program",
};

bool CoversBoardSet(uint32_t updateType) {
    const uint32_t mask = g_pstBoardInfo ? g_pstBoardInfo->SupportMask : 0;
    return (updateType & UPDATE_TYPE_ALL) == (mask & UPDATE_TYPE_ALL);
}

// Progress publication; the progress file joins it with the transfer code.
void PublishRate(unsigned int percent) {
    if (percent > 100) {
        UPDATE_SetStatus(-1, 0, 0);
    } else {
        UPDATE_SetStatus(0, static_cast<int>(percent), 0);
    }
}

}  // namespace

int UPDATE_StartThread(UPDATE_THREAD_FN pfnRoutine, void *pArg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return -1;
    }
    pthread_t thread;
    int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0) {
        rc = pthread_create(&thread, &attr, pfnRoutine, pArg);
    }
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

void UPDATE_ReportFailure(int err) {
    PublishRate(101);
    UPDATE_SetStatus(err, 0, 0);
}

void *UPDATE_LoadUpdate(void *pArg) {
    (void)pArg;
    UPDATE_LOG("UPDATE_LoadUpdate\n");
    // Fetching, checking and installing the package come with the transfer,
    // package and installation code.
    UPDATE_LOG_PUTS("update failed! please try again!\n");
    UPDATE_ReportFailure(-1);
    return nullptr;
}

int UPDATE_Watch() {
    UPDATE_LOG_PUTS("Begin to start watch!\n");
    int result = 0;
    int highest = 0;
    int stalls = 0;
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
        if (now.progress > highest) {
            highest = now.progress;
            stalls = 0;
        } else {
            ++stalls;
        }
        UPDATE_SleepSeconds(1);
    } while (stalls <= UPDATE_WATCH_STALL_LIMIT);
    if (stalls > UPDATE_WATCH_STALL_LIMIT) {
        result = -5;
    }
    return result;
}

void UPDATE_StopServices() {
    g_bServicesStopped = 1;
    UPDATE_SystemCmd("mt boardagent set smart stop");
    UPDATE_SystemCmd("killall daemon core;pg_ctl stop -D /var/fs_disk/database -m fast");
    UPDATE_SleepSeconds(3);
    UPDATE_SystemCmd("killall postgres");
    UPDATE_SleepSeconds(1);
}

int UPDATE_CleanRuntime() {
    UPDATE_SystemCmd("rm -rf /var/runtime/*.ko >> /var/log/update.log 2>&1");
    UPDATE_SystemCmd("rm -rf /var/runtime/*.sh >> /var/log/update.log 2>&1");
    UPDATE_SleepSeconds(1);
    return 0;
}

void UPDATE_CopyModels() {
    UPDATE_SystemCmd("mkdir /var/fs_disk/model");
    UPDATE_SleepMillis(1);
    UPDATE_SystemCmd("cp /usr/bin/Zorvam* /var/fs_disk/model/");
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

int UPDATE_Confirm() {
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
    std::memset(g_szAnswer, 0, sizeof g_szAnswer);
    UPDATE_ReadLine(g_szAnswer);
    if (haveTerminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    g_szAnswer[kAnswerMax] = '\0';
    return (std::strcmp(g_szAnswer, "yes") == 0 || std::strcmp(g_szAnswer, "y") == 0) ? 0 : -1;
}

void UPDATE_CleanPackage() {
    UPDATE_SystemCmd(UPDATE_CMD_CLEAN_PACKAGE);
}

void UPDATE_CleanTmp() {
    UPDATE_CleanPackage();
    UPDATE_SystemCmd(UPDATE_CMD_CLEAN_RATE);
}

void UPDATE_PrintResult(const UPDATE_PARAM_S *pstParam) {
    if (pstParam->UpdateType & UPDATE_TYPE_SELF) {
        return;
    }
    if (CoversBoardSet(pstParam->UpdateType)) {
        UPDATE_LOG_PUTS("update all success!\n");
        return;
    }
    for (unsigned bit = 0; bit <= 10; ++bit) {
        if ((pstParam->UpdateType & (1u << bit)) && kSummaryNames[bit] != nullptr) {
            UPDATE_LOG_PRINTF("update %s success!\n", kSummaryNames[bit]);
        }
    }
}
