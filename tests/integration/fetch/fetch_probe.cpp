// Drives the download status and progress file code one step per group of
// arguments, for the progress values that only an installation by the tool
// itself publishes (the real executable reaches them only where it writes
// flash). Each step prints one "probe:" line.
//
//   url URL          mark an HTTP download as started
//   save STAT RATE   UPDATE_SaveDownloadStat with those values
//   rate PERCENT     UPDATE_SetRate
//   read             UPDATE_ReadDownloadStat
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/status.h"
#include "common/text.h"
#include "fetch/download_stat.h"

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

struct LogSession {
    // Without the log the probe still runs: its records are only missing.
    LogSession() { (void)UPDATE_OpenLog(); }
    ~LogSession() { UPDATE_CloseLog(); }
};

}  // namespace

int main(int argc, char **argv) {
    LogSession log;
    int last = 0;
    for (int i = 1; i < argc;) {
        std::string step = argv[i];
        int left = argc - i - 1;
        char **arg = argv + i + 1;
        if (step == "url" && left >= 1) {
            UPDATE_StartDownloadStat(arg[0], "/tmp/Program.bin");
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
