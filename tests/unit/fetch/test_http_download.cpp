#include "fetch/http_download.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

TEST(HttpResume, AnInterruptionGoesOnAnAnswerIsFinal) {
    constexpr UPDATE_HTTP_NEXT_E kStop = UPDATE_HTTP_STOP;
    constexpr UPDATE_HTTP_NEXT_E kResume = UPDATE_HTTP_RESUME;
    constexpr UPDATE_HTTP_NEXT_E kRetry = UPDATE_HTTP_RETRY;
    struct Case {
        int code;
        long response;
        double received;
        double announced;
        int64_t held;
        unsigned int empty;
        UPDATE_HTTP_NEXT_E next;
    } cases[] = {
        {28, 200, 100000, 300000, 0, 0, kResume},  // stalled half way
        {18, 200, 100000, 300000, 0, 0, kResume},  // closed half way
        {56, 200, 100000, 300000, 0, 0, kResume},  // reset half way
        {55, 206, 100000, 200000, 100000, 0, kResume},
        {28, 200, 5000, -1, 0, 0, kResume},      // no length announced
        {28, 200, 300000, 300000, 0, 0, kStop},  // everything announced arrived
        {0, 200, 100000, 300000, 0, 0, kStop},   // completed
        {28, 200, 0, 300000, 0, 1, kStop},       // the first attempt brought nothing
        {52, 0, 0, 0, 0, 1, kStop},
        {28, 206, 0, 200000, 100000, 1, kRetry},  // a resumed attempt brought nothing
        {52, 0, 0, 0, 100000, 2, kRetry},
        {18, 206, 0, 200000, 100000, 3, kRetry},
        {28, 206, 0, 200000, 100000, 4, kStop},  // nothing, a fourth time in a row
        {18, 503, 1000, 20000, 0, 0, kStop},     // an error page cut short
        {18, 416, 0, 0, 100000, 1, kStop},       // a range the server will not give
        {7, 0, 0, 0, 100000, 1, kStop},          // refused
        {35, 0, 0, 0, 100000, 1, kStop},         // TLS handshake failed
        {60, 0, 0, 0, 0, 0, kStop},              // certificate not trusted
        {33, 200, 0, 300000, 100000, 1, kStop},  // the server ignores ranges
        {47, 0, 0, 0, 0, 1, kStop},              // too many redirects
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_HttpNextAttempt(c.code, c.response, c.received, c.announced, c.held, c.empty), c.next)
            << c.code << "/" << c.response << " " << c.received << " of " << c.announced << " after " << c.held
            << ", empty " << c.empty;
    }
}

TEST(HttpSizeFloor, JudgesTheWholePackageAfterAResume) {
    EXPECT_EQ(UPDATE_HttpPackageSize(0, 10239), 10239);
    EXPECT_EQ(UPDATE_HttpPackageSize(0, 10240), 10240);
    // A resume that fetched only the last 4096 bytes of a large package.
    EXPECT_EQ(UPDATE_HttpPackageSize(300000, 4096), 304096);
    // No length announced.
    EXPECT_LT(UPDATE_HttpPackageSize(0, -1), 0);
    EXPECT_LT(UPDATE_HttpPackageSize(300000, -1), 0);
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

TEST(HttpWrite, WritesEverythingAndReportsTheItemCount) {
    std::unique_ptr<FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    std::string data(20000, 'x');
    data[19999] = 'y';
    EXPECT_EQ(UPDATE_HttpWriteData(data.data(), 1, data.size(), file.get()), data.size());
    EXPECT_EQ(UPDATE_HttpWriteData(data.data(), 1, 0, file.get()), 0u);
    // Nothing stays in a buffer: the bytes are in the file at once.
    std::rewind(file.get());
    std::string back(data.size(), '\0');
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), file.get()), data.size());
    EXPECT_EQ(back, data);
}

TEST(HttpWrite, ShortWriteIsReported) {
    // A stream opened read-only cannot take the bytes: libcurl then ends the
    // attempt with its write error.
    std::unique_ptr<FILE, FileCloser> file(std::fopen("/dev/null", "r"));
    ASSERT_TRUE(file);
    char data[16] = {};
    EXPECT_EQ(UPDATE_HttpWriteData(data, 1, sizeof data, file.get()), 0u);
}

}  // namespace
