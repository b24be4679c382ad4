// A plain libcurl download with the library's defaults for TLS, linked exactly
// like the tool: it shows what the built-in libcurl does with a server's
// certificate before the tool's own download code is in the build.
//
//   https_probe URL FILE   download URL into FILE; the exit status is the
//                          libcurl result code (0 on success)
//   https_probe --ca       print the built-in CA bundle and CA path
//   https_probe --build    print the library's TLS back end, protocols and
//                          optional features, one per line
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Pairs libcurl's global set-up with its cleanup, which runs only if the set-up succeeded.
struct CurlGlobal {
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    ~CurlGlobal() {
        if (rc == CURLE_OK) {
            curl_global_cleanup();
        }
    }
};

struct EasyCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// libcurl passes a size of 1, so the item count fwrite returns is also the byte count it expects
// back. A short count, as on a full disk, makes it end the transfer with a write error.
size_t WriteToFile(char *data, size_t size, size_t count, void *stream) {
    return std::fwrite(data, size, count, static_cast<std::FILE *>(stream));
}

int PrintCaPaths() {
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        return 1;
    }
    // Both stay null when libcurl has no such default, and an empty value is printed then. The
    // strings belong to libcurl and are not freed here.
    char *bundle = nullptr;
    char *path = nullptr;
    curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &bundle);
    curl_easy_getinfo(handle.get(), CURLINFO_CAPATH, &path);
    std::printf("cainfo %s\ncapath %s\n", bundle ? bundle : "", path ? path : "");
    return 0;
}

int PrintBuild() {
    // Static data inside libcurl, nothing to free. ssl_version is null in a build without TLS.
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    std::printf("version %s\nssl %s\n", info->version, info->ssl_version ? info->ssl_version : "");
    // The protocol list ends with a null pointer.
    for (const char *const *protocol = info->protocols; *protocol != nullptr; ++protocol) {
        std::printf("protocol %s\n", *protocol);
    }
    static const struct {
        int bit;
        const char *name;
    } kFeatures[] = {
        // clang-format off
        {CURL_VERSION_IPV6, "IPv6"},       {CURL_VERSION_SSL, "SSL"},
        {CURL_VERSION_LIBZ, "libz"},       {CURL_VERSION_NTLM, "NTLM"},
        {CURL_VERSION_GSSNEGOTIATE, "GSS-Negotiate"},
        {CURL_VERSION_ASYNCHDNS, "AsynchDNS"}, {CURL_VERSION_SPNEGO, "SPNEGO"},
        {CURL_VERSION_LARGEFILE, "Largefile"}, {CURL_VERSION_IDN, "IDN"},
        {CURL_VERSION_SSPI, "SSPI"},       {CURL_VERSION_CONV, "CharConv"},
        {CURL_VERSION_TLSAUTH_SRP, "TLS-SRP"}, {CURL_VERSION_NTLM_WB, "NTLM_WB"},
        {CURL_VERSION_HTTP2, "HTTP2"},     {CURL_VERSION_GSSAPI, "GSS-API"},
        {CURL_VERSION_KERBEROS5, "Kerberos"}, {CURL_VERSION_UNIX_SOCKETS, "UnixSockets"},
        {CURL_VERSION_PSL, "PSL"},         {CURL_VERSION_HTTPS_PROXY, "HTTPS-proxy"},
        {CURL_VERSION_MULTI_SSL, "MultiSSL"}, {CURL_VERSION_BROTLI, "brotli"},
        {CURL_VERSION_ALTSVC, "alt-svc"},  {CURL_VERSION_HTTP3, "HTTP3"},
        {CURL_VERSION_ZSTD, "zstd"},       {CURL_VERSION_UNICODE, "Unicode"},
        {CURL_VERSION_HSTS, "HSTS"},       {CURL_VERSION_GSASL, "gsasl"},
        {CURL_VERSION_THREADSAFE, "threadsafe"},
        // clang-format on
    };
    // Lines come out in table order; a feature bit without an entry in the table is not shown.
    for (const auto &feature : kFeatures) {
        if ((info->features & feature.bit) != 0) {
            std::printf("feature %s\n", feature.name);
        }
    }
    // The version strings here and below are null when libcurl was built without that library.
    if (info->libz_version != nullptr) {
        std::printf("lib zlib %s\n", info->libz_version);
    }
    if (info->libssh_version != nullptr) {
        std::printf("lib ssh %s\n", info->libssh_version);
    }
    if (info->nghttp2_version != nullptr) {
        std::printf("lib nghttp2 %s\n", info->nghttp2_version);
    }
    return 0;
}

int Download(const char *url, const char *path) {
    // Opening with "wb" empties an existing file before the transfer starts, so a failed download
    // leaves it empty or partial. Declared ahead of the curl handle, the file is closed after the
    // handle that writes to it is gone.
    File file(std::fopen(path, "wb"));
    if (!file) {
        std::perror(path);
        return 1;
    }
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        return 1;
    }
    // The tool's own option set, TLS options excepted: there are none.
    CURL *easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file.get());
    // Keeps libcurl from using signals, for instance to time out name lookups.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Together with the next option: a transfer slower than 1 byte a second for 30 seconds is
    // given up. No limit is set on the total time.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // Three redirects are followed; a fourth ends the transfer with an error.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 3L);
    // An HTTP error status is no libcurl failure with these options: a 404 gives result 0 and
    // response 404, and the server's error page lands in the file.
    const CURLcode rc = curl_easy_perform(easy);
    // Stays 0 when no response arrived, as after a failed certificate check.
    long response = 0;
    curl_off_t received = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    std::printf("result %d response %ld bytes %lld\n", static_cast<int>(rc), response,
                static_cast<long long>(received));
    return static_cast<int>(rc);
}

}  // namespace

int main(int argc, char **argv) {
    // Comes first and lives until main returns, so the handles made by the functions below are
    // cleaned up before the global cleanup runs.
    CurlGlobal global;
    if (global.rc != CURLE_OK) {
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--ca") == 0) {
        return PrintCaPaths();
    }
    if (argc == 2 && std::strcmp(argv[1], "--build") == 0) {
        return PrintBuild();
    }
    if (argc == 3) {
        return Download(argv[1], argv[2]);
    }
    std::fprintf(stderr, "usage: %s URL FILE | --ca | --build\n", argv[0]);
    // The exit status for wrong arguments; the usage text goes to standard error, apart from the
    // results.
    return 2;
}
