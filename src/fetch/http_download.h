// HTTP(S) download of the package into "/tmp/Program.bin" with libcurl's easy
// interface, resuming an interrupted attempt from the first missing byte.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>

#include "fetch/download_stat.h"

// A finished download announcing less than this is not a package.
inline constexpr double UPDATE_HTTP_SIZE_FLOOR = 10240;

// The URL of which /tmp/Program.bin is this tool's download, untouched
// since (the next HTTP fetch of that URL takes it as fetched), or "".
std::string UPDATE_HttpHeldDownload();

// 0 at once when "/tmp/Program.bin" exists; otherwise the download's result.
int UPDATE_HttpGetFile(const char *pszUrl);
// Returns the final Stat: 0 downloaded, 2 too small, 4 failed; -1 when it
// could not start.
int UPDATE_HttpDownload(DOWNLOAD_STAT_S *pstStat);

// Downloads a file that is no package (no status files, no size floor) to
// pszLocalPath, resuming stalls as the package download does. 0, or -1.
int UPDATE_HttpGetSmallFile(const char *pszUrl, const char *pszLocalPath);

// libcurl callbacks. The progress callback ends an attempt of the package
// download (returns 1) once no byte has come for the stall time; the
// download goes on with it as after libcurl's own stall limit. It ends the
// download, which is not resumed, once the run has failed.
size_t UPDATE_HttpWriteData(void *pData, size_t size, size_t count, void *pStream) noexcept;
int UPDATE_HttpProgress(void *pClientData, double dlTotal, double dlNow, double ulTotal, double ulNow) noexcept;

// The size the size floor judges: the whole package, that is the bytes that
// came before the last attempt plus what the last attempt announced (which,
// after a resume, is only the rest). No length announced stays negative.
int64_t UPDATE_HttpPackageSize(int64_t lastStart, double dlAnnounced);

// What follows an attempt that ended with curlCode and the HTTP response
// code response, having received dlReceived of the dlAnnounced bytes it was
// told of, after heldBefore bytes held from the earlier attempts; emptyInRow
// counts the attempts in a row, this one included, that received nothing.
enum UPDATE_HTTP_NEXT_E {
    UPDATE_HTTP_STOP,    // done, or a failure that stays final
    UPDATE_HTTP_RESUME,  // interrupted after some bytes: go on from all held
    UPDATE_HTTP_RETRY,   // a resumed attempt brought nothing: again, after a pause
};
[[nodiscard]] UPDATE_HTTP_NEXT_E UPDATE_HttpNextAttempt(int curlCode, long response, double dlReceived,
                                                        double dlAnnounced, int64_t heldBefore,
                                                        unsigned int emptyInRow);

// The version report's last line: the TLS library under libcurl and its
// version ("TLS library: Mbed TLS 3.6.6" in the static builds, otherwise as
// libcurl names it, "TLS library: OpenSSL/3.0.17").
void UPDATE_ShowTlsLibrary();
