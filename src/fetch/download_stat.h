// The download context and the status file other processes read about it:
// "/tmp/download_stat.log" (state and rate of the HTTP download). The run's
// overall progress is common/progress.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/progress.h"
#include "common/result.h"

// Download status codes kept in Stat.
enum : uint32_t {
    UPDATE_DL_OK = 0,          // downloading, or downloaded
    UPDATE_DL_INIT = 1,        // initialised, no data yet
    UPDATE_DL_TOO_SMALL = 2,   // finished but too small to be a package
    UPDATE_DL_FAILED = 4,      // failed; also what a missing status file means
    UPDATE_DL_UNREADABLE = 5,  // the status file exists but cannot be opened
};

struct DOWNLOAD_STAT_S {
    double dTotalSize;     // size last reported by the library
    double dRecvSize;      // bytes received, last reported
    double dHeldSize;      // bytes held from the earlier attempts of a resumed download
    uint32_t DownladRate;  // percent done, truncated ("Downlad": the record's own spelling, which readers match)
    uint32_t Stat;
    char szUrl[256];  // URL of this run's HTTP download; empty when none started
    char szLocalPath[128];
};

// The one download context of the process; zero until a download starts.
extern DOWNLOAD_STAT_S g_stDownloadStat;

// Size of the buffer the status record is formatted in; a record must be shorter.
inline constexpr size_t UPDATE_DOWNLOAD_STAT_MAX = 1000;

int UPDATE_InitDownloadStat(DOWNLOAD_STAT_S *pstStat);
// Writes the status record, then publishes progress 0 (folded with the
// record). A record of a failed download makes that 101 with the status
// error failCode: the download's own code (2, 4), which the worker reports
// next, so that the watch never ends with a bare -1 taken in between.
int UPDATE_SaveDownloadStat(int failCode = UPDATE_FAILED);
void UPDATE_ReadDownloadStat(uint32_t *pulRate, uint32_t *pulStat);
// The bytes this run's fetches hold so far (every attempt of the HTTP
// download, and what the TFTP and FTP programs wrote), read under the
// status mutex: a fetch still arriving is not a stall.
double UPDATE_DownloadedBytes();
// The file a fetch program writes, open as fd, counts its size in
// UPDATE_DownloadedBytes from here on; -1 ends the count, keeping what it
// reached.
void UPDATE_CountFetchFile(int fd);
void UPDATE_MergeDownloadRate(uint32_t *pulPercent);
// Marks this run's HTTP download of pszUrl into pszLocalPath as started:
// from here on every progress value up to 100 has the download's rate
// folded in (UPDATE_SetRate), and a failed download turns it into 101.
void UPDATE_StartDownloadStat(const char *pszUrl, const char *pszLocalPath);

// The pieces the operations above are made of, kept free of effects.

// Formats "Stat:%u,DownladRate:%u" into buf (cut to fit); returns its length.
int UPDATE_FormatDownloadStat(char *buf, size_t size, uint32_t ulStat, uint32_t ulRate);
// The highest download rate: a percent.
inline constexpr uint32_t UPDATE_DOWNLOAD_RATE_MAX = 100;
// Parses a status record; a field that does not match reads as 0, a rate
// outside 0..100 as the nearer end.
void UPDATE_ParseDownloadStat(const char *pszRecord, uint32_t *pulRate, uint32_t *pulStat);
// True for the codes that count as a healthy download (0 and 1).
bool UPDATE_IsDownloadHealthy(uint32_t ulStat);
// Folds a download rate into an installation percent: the halved sum.
uint32_t UPDATE_FoldDownloadRate(uint32_t ulPercent, uint32_t ulRate);
// Percent of a download done, always 0..100: 0 while no positive total is known.
uint32_t UPDATE_DownloadRate(double dlTotal, double dlNow);
