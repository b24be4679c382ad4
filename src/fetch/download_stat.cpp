#include "fetch/download_stat.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/result.h"
#include "common/runner.h"
#include "common/status.h"
#include "common/text.h"
#include "fetch/fetch_paths.h"

DOWNLOAD_STAT_S g_stDownloadStat = {};

namespace {

// Each record is written under the exclusive lock that the recorder's own
// writers of the file take, into the file in place when it is the tool's
// own, else into one made anew: nothing another user put there (a link, a
// FIFO, a file of theirs) is written through or kept. A lock that another
// process keeps past the wait skips the record.
bool WriteStatFile(const char *record, size_t len) {
    switch (UPDATE_WriteStatusFile(UPDATE_DOWNLOAD_STAT_FILE, O_SYNC, 0777, record, len)) {
        case UPDATE_STATUS_WRITTEN:
            return true;
        case UPDATE_STATUS_LOCK_BUSY:
            UPDATE_LOG("%s is locked by another process: record %s not written\n", UPDATE_DOWNLOAD_STAT_FILE, record);
            return true;
        case UPDATE_STATUS_NOT_OPENED:
            UPDATE_LOG_PUTS("failed to open");
            return false;
        case UPDATE_STATUS_NOT_WRITTEN:
            break;
    }
    UPDATE_LOG_PUTS("failed to write");
    return false;
}

}  // namespace

int UPDATE_FormatDownloadStat(char *buf, size_t size, uint32_t ulStat, uint32_t ulRate) {
    return static_cast<int>(UPDATE_FormatText(buf, size, "Stat:%u,DownladRate:%u", ulStat, ulRate));
}

void UPDATE_ParseDownloadStat(const char *pszRecord, uint32_t *pulRate, uint32_t *pulStat) {
    unsigned stat = 0;
    int rateAt = -1;
    // Fields that do not match keep their 0. Any process may write the file:
    // the rate is read as a signed, saturated number and kept to a percent,
    // so that it can never push the progress past its end (nor wrap it).
    (void)std::sscanf(pszRecord, "Stat:%u,DownladRate:%n", &stat, &rateAt);
    long long rate = rateAt < 0 ? 0 : std::strtoll(pszRecord + rateAt, nullptr, 10);
    *pulStat = stat;
    *pulRate = static_cast<uint32_t>(std::clamp<long long>(rate, 0, UPDATE_DOWNLOAD_RATE_MAX));
}

bool UPDATE_IsDownloadHealthy(uint32_t ulStat) {
    return ulStat == UPDATE_DL_OK || ulStat == UPDATE_DL_INIT;
}

uint32_t UPDATE_FoldDownloadRate(uint32_t ulPercent, uint32_t ulRate) {
    return static_cast<uint32_t>(ulPercent + ulRate) / 2;
}

uint32_t UPDATE_DownloadRate(double dlTotal, double dlNow) {
    // Before the server announces a length (or when it never does) the total
    // is 0; readers of the status file expect a percent, so report none yet.
    if (!(dlTotal > 0.0) || !(dlNow > 0.0)) {
        return 0;
    }
    double rate = dlNow * 100.0 / dlTotal;
    return rate >= 100.0 ? 100u : static_cast<uint32_t>(rate);
}

int UPDATE_InitDownloadStat(DOWNLOAD_STAT_S *pstStat) {
    if (pstStat == nullptr) {
        UPDATE_LOG_PUTS("Invalid param.");
        return -1;
    }
    {
        // The watch reads the counts from its own thread (a download still
        // arriving is not a stall).
        UPDATE_StatusLock lock;
        pstStat->dTotalSize = 0;
        pstStat->dRecvSize = 0;
        pstStat->dHeldSize = 0;
        pstStat->Stat = UPDATE_DL_INIT;
        pstStat->DownladRate = 0;
        pstStat->szUrl[0] = '\0';
        pstStat->szLocalPath[0] = '\0';
    }

    char record[UPDATE_DOWNLOAD_STAT_MAX + 1];
    int len = UPDATE_FormatDownloadStat(record, sizeof record, pstStat->Stat, pstStat->DownladRate);
    if (len < 0 || static_cast<size_t>(len) >= UPDATE_DOWNLOAD_STAT_MAX) {
        UPDATE_LOG_PUTS("Invalid param, maxLen=%d, strLen=%d.", static_cast<int>(UPDATE_DOWNLOAD_STAT_MAX), len);
        return -1;
    }
    return WriteStatFile(record, static_cast<size_t>(len)) ? 0 : -1;
}

namespace {

void FoldDownload(uint32_t *pulPercent) {
    if (g_stDownloadStat.szUrl[0] != '\0') {
        UPDATE_MergeDownloadRate(pulPercent);
    }
}

}  // namespace

void UPDATE_StartDownloadStat(const char *pszUrl, const char *pszLocalPath) {
    UPDATE_CopyText(g_stDownloadStat.szUrl, pszUrl);
    UPDATE_CopyText(g_stDownloadStat.szLocalPath, pszLocalPath);
    UPDATE_SetRateFold(FoldDownload);
}

int UPDATE_SaveDownloadStat(int failCode) {
    // Only the downloading thread writes Stat and DownladRate.
    char record[UPDATE_DOWNLOAD_STAT_MAX + 1];
    int len = UPDATE_FormatDownloadStat(record, sizeof record, g_stDownloadStat.Stat, g_stDownloadStat.DownladRate);
    if (!WriteStatFile(record, static_cast<size_t>(len))) {
        return -1;
    }
    UPDATE_PublishRate(UPDATE_RATE_START, failCode);
    return 0;
}

void UPDATE_ReadDownloadStat(uint32_t *pulRate, uint32_t *pulStat) {
    struct stat info;
    if (stat(UPDATE_DOWNLOAD_STAT_FILE, &info) != 0 && errno == ENOENT) {
        *pulStat = UPDATE_DL_FAILED;
        *pulRate = 0;
        return;
    }
    UPDATE_UniqueFile file(std::fopen(UPDATE_DOWNLOAD_STAT_FILE, "r"));
    if (!file) {
        UPDATE_LOG_PUTS("failed to open");
        return;
    }
    char record[UPDATE_DOWNLOAD_STAT_MAX] = {};
    size_t got = std::fread(record, 1, sizeof record - 1, file.get());
    record[got] = '\0';
    UPDATE_ParseDownloadStat(record, pulRate, pulStat);
}

namespace {

// The file a TFTP or FTP program is writing, and the bytes of those it wrote
// before; guarded by the status mutex.
int g_iFetchFd = -1;
double g_dFetchedBefore = 0;

double FetchFileSize() {
    struct stat info {};
    return g_iFetchFd >= 0 && fstat(g_iFetchFd, &info) == 0 ? static_cast<double>(info.st_size) : 0;
}

}  // namespace

void UPDATE_CountFetchFile(int fd) {
    UPDATE_StatusLock lock;
    g_dFetchedBefore += FetchFileSize();
    g_iFetchFd = fd;
}

double UPDATE_DownloadedBytes() {
    UPDATE_StatusLock lock;
    return g_stDownloadStat.dHeldSize + g_stDownloadStat.dRecvSize + g_dFetchedBefore + FetchFileSize();
}

void UPDATE_MergeDownloadRate(uint32_t *pulPercent) {
    if (pulPercent == nullptr) {
        return;
    }
    // The run's own state, not the file: any process may write the file,
    // and nothing it writes there decides this run.
    uint32_t rate = 0;
    uint32_t stat = 0;
    {
        UPDATE_StatusLock lock;
        rate = std::min(g_stDownloadStat.DownladRate, UPDATE_DOWNLOAD_RATE_MAX);
        stat = g_stDownloadStat.Stat;
    }
    if (UPDATE_IsDownloadHealthy(stat)) {
        *pulPercent = UPDATE_FoldDownloadRate(*pulPercent, rate);
        return;
    }
    UPDATE_LOG_PUTS("Download failed err is[%u]\n", stat);
    (void)UPDATE_SystemCmd(UPDATE_DOWNLOAD_CLEAN_CMD);  // best-effort clean-up of a failed download
    *pulPercent = UPDATE_RATE_FAILED;
}
