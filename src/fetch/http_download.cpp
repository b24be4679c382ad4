#include "fetch/http_download.h"

// The progress callback and the two size queries are the classic interface.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>
#if defined(UPDATE_TLS_MBEDTLS)
#include <mbedtls/build_info.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/fresh_file.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/runner.h"
#include "common/status.h"
#include "common/text.h"
#include "fetch/fetch_paths.h"

namespace {

// An attempt slower than this many bytes per second for this long is a stall.
constexpr long kLowSpeedLimit = 1;
constexpr long kLowSpeedTime = 30;
constexpr long kMaxRedirects = 3;
// A resumed attempt that brings nothing is tried again after this pause, up
// to this many times in a row.
constexpr unsigned int kEmptyRetryPauseMs = 2000;
constexpr unsigned int kEmptyRetries = 3;
// The pause after every write, which keeps the download from starving the recorder.
constexpr unsigned int kWritePauseMs = 1;
// Progress callback data; never read.
constexpr const char *kProgressData = "*";

// The package download's own view of a stall: no new byte for the stall
// time. libcurl's low-speed check judges an average over its last few
// seconds and so ends a silent attempt up to six seconds late; the progress
// callback (called about once a second, also while nothing arrives) ends it
// on time. Only the package download, in the thread that runs it, uses it.
struct Silence {
    bool bWatching = false;
    bool bStalled = false;
    bool bStopped = false;
    double dLastNow = 0;
    std::chrono::steady_clock::time_point lastByte;
};
thread_local Silence g_silence;

void WatchSilence(bool watching) {
    g_silence = Silence{};
    g_silence.bWatching = watching;
    g_silence.lastByte = std::chrono::steady_clock::now();
}

struct CurlCleanup {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};

// A byte count reported as a double, as the library's integer would read it;
// -1 (no length announced) stays -1.
int64_t ToCount(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    if (value >= 9.0e18) {
        return INT64_MAX;
    }
    if (value <= -9.0e18) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(value);
}

uint32_t ToUnsigned(double value) {
    return static_cast<uint32_t>(ToCount(value));
}

// What every download sets: the address, the target file, the stall limit
// and the redirects it follows.
void SetTransferOptions(CURL *handle, const char *url, FILE *file) {
    curl_easy_setopt(handle, CURLOPT_URL, url);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, UPDATE_HttpWriteData);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Neither the URL nor a redirect may lead to a local file or another protocol.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

// Runs the transfer, resuming an interrupted attempt from the first missing
// byte; pLastStart is where the last attempt began. A completed transfer
// that the server answered with an error page counts as failed, however long
// the page. pstStat, when given, learns where each attempt begins, for its
// progress.
CURLcode PerformResuming(CURL *handle, int64_t *pLastStart, DOWNLOAD_STAT_S *pstStat) {
    int64_t offset = 0;
    unsigned empty = 0;
    CURLcode code = CURLE_OK;
    long response = 0;
    for (;;) {
        *pLastStart = offset;
        if (pstStat != nullptr) {
            UPDATE_StatusLock lock;
            pstStat->dHeldSize = static_cast<double>(offset);
            pstStat->dRecvSize = 0;
        }
        WatchSilence(pstStat != nullptr);
        code = curl_easy_perform(handle);
        if (code == CURLE_ABORTED_BY_CALLBACK && g_silence.bStalled) {
            code = CURLE_OPERATION_TIMEDOUT;
        }
        const bool stopped = g_silence.bStopped;
        WatchSilence(false);
        response = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response);
        if (code != CURLE_OK || response != 200) {
            UPDATE_LOG_PUTS("Http breakpoint transmission fails. err is %d/%d\n", static_cast<int>(code),
                            static_cast<int>(response));
        }
        double announced = 0;
        double received = 0;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD, &announced);
        curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD, &received);
        const int64_t held = offset;
        offset += ToCount(received);
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM, static_cast<long>(offset));
        empty = ToUnsigned(received) == 0 ? empty + 1 : 0;
        const UPDATE_HTTP_NEXT_E next = UPDATE_HttpNextAttempt(code, response, received, announced, held, empty);
        if (next == UPDATE_HTTP_STOP || stopped) {
            break;
        }
        if (next == UPDATE_HTTP_RETRY) {
            // A server that answered nothing this time is given a moment.
            UPDATE_SleepMillis(kEmptyRetryPauseMs);
        }
    }
    if (code == CURLE_OK && response >= 400) {
        code = CURLE_HTTP_RETURNED_ERROR;
    }
    return code;
}

// The download record of url for the file described by info.
std::string DownloadRecord(const char *url, const struct stat &info) {
    return std::string(url) + "\n" + std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "\n";
}

// True when the package file is this tool's download of url, untouched
// since: both it and the record beside it are the tool's own files, and the
// record names url and the file as it is now.
bool HoldsDownloadOf(const char *url) {
    struct stat info;
    if (!UPDATE_IsOwnFile(UPDATE_PACKAGE_FILE) || lstat(UPDATE_PACKAGE_FILE, &info) != 0 ||
        !UPDATE_IsOwnFile(UPDATE_DOWNLOAD_RECORD_FILE)) {
        return false;
    }
    const std::string expected = DownloadRecord(url, info);
    UPDATE_UniqueFd fd(open(UPDATE_DOWNLOAD_RECORD_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        return false;
    }
    std::string held(expected.size() + 1, '\0');
    ssize_t got = UPDATE_ReadRetry(fd.Get(), held.data(), held.size());
    return got == static_cast<ssize_t>(expected.size()) && held.compare(0, expected.size(), expected) == 0;
}

void RecordDownloadOf(const char *url) {
    struct stat info;
    if (lstat(UPDATE_PACKAGE_FILE, &info) != 0) {
        return;
    }
    const std::string record = DownloadRecord(url, info);
    UPDATE_UniqueFd fd(UPDATE_CreateFresh(UPDATE_DOWNLOAD_RECORD_FILE, O_WRONLY, 0644));
    if (fd.Get() < 0 || !UPDATE_WriteAll(fd.Get(), record.data(), record.size())) {
        (void)unlink(UPDATE_DOWNLOAD_RECORD_FILE);
    }
}

// The download target, made anew as the tool's own file.
FILE *OpenTarget(const char *path) {
    UPDATE_UniqueFd fd(UPDATE_CreateFresh(path, O_RDWR, 0666));
    FILE *file = fd.Valid() ? fdopen(fd.Get(), "w+b") : nullptr;
    if (file != nullptr) {
        fd.Release();
    }
    return file;
}

}  // namespace

int64_t UPDATE_HttpPackageSize(int64_t lastStart, double dlAnnounced) {
    int64_t announced = ToCount(dlAnnounced);
    return announced < 0 ? announced : lastStart + announced;
}

UPDATE_HTTP_NEXT_E UPDATE_HttpNextAttempt(int curlCode, long response, double dlReceived, double dlAnnounced,
                                          int64_t heldBefore, unsigned int emptyInRow) {
    // The ways a live transfer ends early: a stall, a connection closed or
    // reset part-way, a reply with nothing in it. A refusal, a TLS failure,
    // an error page or a range the server will not give are answers.
    switch (curlCode) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            break;
        default:
            return UPDATE_HTTP_STOP;
    }
    if (response >= 400) {
        return UPDATE_HTTP_STOP;
    }
    const uint32_t received = ToUnsigned(dlReceived);
    if (received != 0) {
        return ToUnsigned(dlAnnounced) != received ? UPDATE_HTTP_RESUME : UPDATE_HTTP_STOP;
    }
    // Nothing came: worth another try only for a download that holds bytes
    // already, and only a few times in a row.
    return heldBefore > 0 && emptyInRow <= kEmptyRetries ? UPDATE_HTTP_RETRY : UPDATE_HTTP_STOP;
}

size_t UPDATE_HttpWriteData(void *pData, size_t size, size_t count, void *pStream) noexcept {
    FILE *file = static_cast<FILE *>(pStream);
    size_t written = std::fwrite(pData, size, count, file);
    // A failed flush shows in the next write; libcurl only looks at the count.
    (void)std::fflush(file);
    UPDATE_SleepMillis(kWritePauseMs);
    return written;
}

int UPDATE_HttpProgress(void *pClientData, double dlTotal, double dlNow, double ulTotal, double ulNow) noexcept {
    (void)pClientData;
    (void)ulTotal;
    (void)ulNow;
    {
        UPDATE_StatusLock lock;
        // The library counts this attempt only: the bytes held from the
        // earlier ones come first, so that the rate never goes back.
        const double held = g_stDownloadStat.dHeldSize;
        g_stDownloadStat.Stat = UPDATE_DL_OK;
        g_stDownloadStat.dTotalSize = dlTotal > 0.0 ? held + dlTotal : dlTotal;
        g_stDownloadStat.dRecvSize = dlNow;
        g_stDownloadStat.DownladRate =
            std::max(g_stDownloadStat.DownladRate, UPDATE_DownloadRate(g_stDownloadStat.dTotalSize, held + dlNow));
    }
    // Publishing takes the (non-recursive) status mutex again.
    UPDATE_SaveDownloadStat();
    if (!g_silence.bWatching) {
        return 0;
    }
    // A run that has failed fetches no further.
    if (UPDATE_StopRequested()) {
        g_silence.bStopped = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (dlNow > g_silence.dLastNow) {
        g_silence.dLastNow = dlNow;
        g_silence.lastByte = now;
        return 0;
    }
    // Ended as libcurl's own limit ends it: a stall, resumed as one.
    g_silence.bStalled = now - g_silence.lastByte >= std::chrono::seconds(kLowSpeedTime);
    return g_silence.bStalled ? 1 : 0;
}

std::string UPDATE_HttpHeldDownload() {
    UPDATE_UniqueFd fd(open(UPDATE_DOWNLOAD_RECORD_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    char buf[sizeof(DOWNLOAD_STAT_S::szUrl) + 2] = {};
    ssize_t got = fd.Get() >= 0 ? UPDATE_ReadRetry(fd.Get(), buf, sizeof buf - 1) : -1;
    const char *end = got > 0 ? static_cast<const char *>(std::memchr(buf, '\n', static_cast<size_t>(got))) : nullptr;
    if (end == nullptr) {
        return "";
    }
    std::string url(buf, static_cast<size_t>(end - buf));
    return HoldsDownloadOf(url.c_str()) ? url : "";
}

int UPDATE_HttpGetFile(const char *pszUrl) {
    // Only this tool's own download of the same URL counts as fetched;
    // anything else at the package's path is replaced by the download.
    if (HoldsDownloadOf(pszUrl)) {
        return 0;
    }
    (void)unlink(UPDATE_DOWNLOAD_RECORD_FILE);
    int result = UPDATE_InitDownloadStat(&g_stDownloadStat);
    if (result != 0) {
        UPDATE_LOG_PUTS("failed to init download stat");
        return result;
    }
    UPDATE_StartDownloadStat(pszUrl, UPDATE_PACKAGE_FILE);
    result = UPDATE_HttpDownload(&g_stDownloadStat);
    if (result == 0) {
        RecordDownloadOf(pszUrl);
    }
    return result;
}

int UPDATE_HttpDownload(DOWNLOAD_STAT_S *pstStat) {
    if (pstStat == nullptr) {
        UPDATE_LOG_PUTS("Invalid param.");
        return -1;
    }
    UPDATE_UniqueFile file(OpenTarget(pstStat->szLocalPath));
    if (!file) {
        UPDATE_LOG_PUTS("Fail to open file");
        return -1;
    }
    // Every write goes straight to the file.
    (void)std::setvbuf(file.get(), nullptr, _IONBF, 0);
    char url[sizeof pstStat->szUrl];
    UPDATE_FormatText(url, sizeof url, "%s", pstStat->szUrl);
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) {
        file.reset();
        UPDATE_LOG_PUTS("NULL pointer");
        return -1;
    }
    CURL *handle = curl.get();
    SetTransferOptions(handle, url, file.get());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, UPDATE_HttpProgress);
    curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, kProgressData);

    int64_t lastStart = 0;
    CURLcode code = PerformResuming(handle, &lastStart, pstStat);
    if (code != CURLE_OK) {
        curl.reset();
        pstStat->Stat = UPDATE_DL_FAILED;
        file.reset();
        // Published as this status, not as a bare failure, for the watch.
        UPDATE_SaveDownloadStat(static_cast<int>(UPDATE_DL_FAILED));
        (void)UPDATE_SystemCmd(UPDATE_DOWNLOAD_CLEAN_CMD);  // best-effort clean-up of a failed download
        UPDATE_LOG_PUTS("Fail to call curl_easy_perform, err:%d", static_cast<int>(code));
        return UPDATE_DL_FAILED;
    }
    double announced = 0;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD, &announced);
    if (UPDATE_HttpPackageSize(lastStart, announced) >= static_cast<int64_t>(UPDATE_HTTP_SIZE_FLOOR)) {
        pstStat->Stat = UPDATE_DL_OK;
    } else {
        pstStat->Stat = UPDATE_DL_TOO_SMALL;
        UPDATE_SaveDownloadStat(static_cast<int>(UPDATE_DL_TOO_SMALL));
        UPDATE_LOG_PUTS("File too small, maybe no file on website.");
    }
    return static_cast<int>(pstStat->Stat);
}

int UPDATE_HttpGetSmallFile(const char *pszUrl, const char *pszLocalPath) {
    UPDATE_UniqueFile file(OpenTarget(pszLocalPath));
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!file || !curl) {
        return -1;
    }
    (void)std::setvbuf(file.get(), nullptr, _IONBF, 0);
    SetTransferOptions(curl.get(), pszUrl, file.get());
    int64_t lastStart = 0;
    CURLcode code = PerformResuming(curl.get(), &lastStart, nullptr);
    if (code != CURLE_OK) {
        UPDATE_LOG_PUTS("Fail to download %s, err:%d", pszUrl, static_cast<int>(code));
        return -1;
    }
    return 0;
}

void UPDATE_ShowTlsLibrary() {
#if defined(UPDATE_TLS_MBEDTLS)
    // The library's own name and version, from the headers of the build
    // it was linked from; the text stays readable in the executable.
    UPDATE_Print("TLS library: %s\n", MBEDTLS_VERSION_STRING_FULL);
#else
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    const char *tls = info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "none";
    UPDATE_Print("TLS library: %s\n", tls);
#endif
}
