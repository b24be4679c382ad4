#include "fetch/http_download.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

TEST(HttpResume, OnlyAStallThatBroughtSomeButNotAllBytes) {
    struct Case {
        int code;
        double received;
        double announced;
        bool resume;
    } cases[] = {
        {28, 100000, 300000, true},   // stalled half way
        {28, 0, 300000, false},       // stalled before the first byte
        {28, 300000, 300000, false},  // everything announced arrived
        {28, 5000, -1, true},         // no length announced
        {0, 100000, 300000, false},   // completed
        {56, 100000, 300000, false},  // connection broke: other errors end the loop
        {47, 0, 0, false},            // too many redirects
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_HttpShouldResume(c.code, c.received, c.announced), c.resume)
            << c.code << " " << c.received << " " << c.announced;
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
