// Drives the fetch code the way the update worker does, one step per group of
// arguments, so the integration tests can run it against real servers inside
// their own namespaces. Each step prints one "probe:" line after the tool's
// own console output.
//
//   load TRANS REMOTE USER PASSWORD PATHFLAG PATH URL   package path, fetch, head read
//   launch DIR OPTIONS                                    relaunch on a local package
//   http URL                                              UPDATE_HttpGetFile
//   url URL                                               mark an HTTP download as started
//   save STAT RATE                                        UPDATE_SaveDownloadStat with those values
//   rate PERCENT                                          UPDATE_SetRate
//   read                                                  UPDATE_ReadDownloadStat
//   watch                                                 poll the status record from a
//                                                         second thread until the end, as
//                                                         the progress watch does
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/request.h"
#include "common/status.h"
#include "common/text.h"
#include "fetch/download_stat.h"
#include "fetch/http_download.h"
#include "fetch/transfer.h"

namespace {

uint32_t Number(const char *text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

void PrintStatus(const char *step, int result) {
    UPDATE_STATUS_S status = UPDATE_GetStatus();
    std::printf("probe: %s result=%d err=%d progress=%d done=%d stat=%u rate=%u\n", step, result, status.err,
                status.progress, status.done, g_stDownloadStat.Stat, g_stDownloadStat.DownladRate);
    (void)std::fflush(stdout);
}

int Load(char **arg) {
    UPDATE_PARAM_S param{};
    param.TransType = static_cast<uint16_t>(Number(arg[0]));
    UPDATE_CopyText(param.szRemote, arg[1]);
    UPDATE_CopyText(param.szUser, arg[2]);
    UPDATE_CopyText(param.szPassword, arg[3]);
    param.PathFlag = static_cast<uint16_t>(Number(arg[4]));
    UPDATE_CopyText(param.szPath, arg[5]);
    UPDATE_CopyText(param.szUrl, arg[6]);
    char name[UPDATE_PATH_SIZE] = {};
    char local[UPDATE_PATH_SIZE] = {};
    UPDATE_GetPackagePath(&param, name, local);
    char head[UPDATE_HEAD_SIZE] = {};
    char compat[UPDATE_COMPAT_LIST_SIZE] = {};
    int result = UPDATE_LoadPackage(param.TransType, param.szRemote, param.szUser, param.szPassword, name, param.szUrl,
                                    head, compat);
    std::printf("probe: name=%s local=%s head=%.*s compat=%.*s\n", name, local,
                static_cast<int>(UPDATE_FieldLength(head, sizeof head)), head,
                static_cast<int>(UPDATE_FieldLength(compat, sizeof compat)), compat);
    return result;
}

// Polls the status record the way the watch of the main thread does.
class Watcher {
public:
    void Start() {
        thread_ = std::thread([this] {
            bool last = false;
            while (!last) {
                last = stop_.load();  // one more poll after the stop sees the final state
                UPDATE_STATUS_S status = UPDATE_GetStatus();
                if (status.progress > maxSeen_) {
                    maxSeen_ = status.progress;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Watcher() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            std::printf("probe: watch highest=%d\n", maxSeen_);
        }
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int maxSeen_ = 0;
};

struct LogSession {
    LogSession() { UPDATE_OpenLog(); }
    ~LogSession() { UPDATE_CloseLog(); }
};

}  // namespace

int main(int argc, char **argv) {
    LogSession log;
    Watcher watcher;
    int last = 0;
    for (int i = 1; i < argc;) {
        std::string step = argv[i];
        int left = argc - i - 1;
        char **arg = argv + i + 1;
        if (step == "load" && left >= 7) {
            last = Load(arg);
            i += 8;
        } else if (step == "launch" && left >= 2) {
            last = UPDATE_LaunchLocalUpdate(arg[0], arg[1]);
            i += 3;
        } else if (step == "http" && left >= 1) {
            last = UPDATE_HttpGetFile(arg[0]);
            i += 2;
        } else if (step == "url" && left >= 1) {
            UPDATE_CopyText(g_stDownloadStat.szUrl, arg[0]);
            last = 0;
            i += 2;
        } else if (step == "save" && left >= 2) {
            g_stDownloadStat.Stat = Number(arg[0]);
            g_stDownloadStat.DownladRate = Number(arg[1]);
            last = UPDATE_SaveDownloadStat();
            i += 3;
        } else if (step == "rate" && left >= 1) {
            UPDATE_SetRate(Number(arg[0]));
            last = 0;
            i += 2;
        } else if (step == "watch") {
            watcher.Start();
            i += 1;
            continue;
        } else if (step == "read") {
            uint32_t rate = 77;
            uint32_t stat = 77;
            UPDATE_ReadDownloadStat(&rate, &stat);
            std::printf("probe: read stat=%u rate=%u\n", stat, rate);
            last = 0;
            i += 1;
        } else {
            (void)std::fprintf(stderr, "fetch_probe: bad step %s\n", step.c_str());
            return 2;
        }
        PrintStatus(step.c_str(), last);
    }
    return last == 0 ? 0 : 1;
}
