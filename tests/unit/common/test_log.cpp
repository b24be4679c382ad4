#include "common/log.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/update-log-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override {
        UPDATE_CloseLog();
        unlink(path_.c_str());
    }
    std::string path_;
};

TEST(LogPrefix, ZeroPaddedLocalDateAndTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 2024-03-07 09:05:04 UTC
    std::tm when{};
    when.tm_year = 124;
    when.tm_mon = 2;
    when.tm_mday = 7;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 4;
    long epoch = static_cast<long>(timegm(&when));
    char buf[128];
    UPDATE_FormatLogPrefix(buf, sizeof buf, epoch, "update.cpp", 42);
    EXPECT_STREQ(buf, "2024-03-07 09:05:04[update.cpp 42]");
}

TEST_F(LogTest, ClosedLogDropsRecordButEchoes) {
    testing::internal::CaptureStdout();
    UPDATE_LOG_PUTS("compare version failed.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "compare version failed.\n");
    EXPECT_EQ(ReadFile(path_), "");
}

TEST_F(LogTest, RecordFormatAndEchoForms) {
    ASSERT_TRUE(UPDATE_OpenLog(path_.c_str()));
    testing::internal::CaptureStdout();
    int line = __LINE__ + 1;
    UPDATE_LOG_PUTS("err:%d!\n", -5);
    UPDATE_LOG_PRINTF("Update success. System reboot now...");
    UPDATE_LOG("log only %s\n", "text");
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "err:-5!\nUpdate success. System reboot now...");
    UPDATE_CloseLog();

    std::string log = ReadFile(path_);
    std::istringstream lines(log);
    std::string first;
    std::string second;
    std::getline(lines, first);
    std::getline(lines, second);
    // "YYYY-MM-DD HH:MM:SS[test_log.cpp N]err:-5!"
    ASSERT_GE(first.size(), 20u);
    EXPECT_EQ(first[4], '-');
    EXPECT_EQ(first[10], ' ');
    EXPECT_EQ(first[13], ':');
    EXPECT_EQ(first.substr(19), "[test_log.cpp " + std::to_string(line) + "]err:-5!");
    // A message without a line end still ends its record; the next one has a line of its own.
    EXPECT_EQ(second.substr(19), "[test_log.cpp " + std::to_string(line + 1) + "]Update success. System reboot now...");
    std::string third;
    std::getline(lines, third);
    EXPECT_EQ(third.substr(19), "[test_log.cpp " + std::to_string(line + 2) + "]log only text");
}

TEST_F(LogTest, AppendsAcrossOpens) {
    ASSERT_TRUE(UPDATE_OpenLog(path_.c_str()));
    UPDATE_LOG("one\n");
    ASSERT_TRUE(UPDATE_OpenLog(path_.c_str()));
    UPDATE_LOG("two\n");
    UPDATE_CloseLog();
    UPDATE_CloseLog();
    std::string log = ReadFile(path_);
    EXPECT_NE(log.find("]one\n"), std::string::npos);
    EXPECT_NE(log.find("]two\n"), std::string::npos);
    EXPECT_LT(log.find("]one\n"), log.find("]two\n"));
}

TEST_F(LogTest, OpenFailsOnMissingDirectory) {
    EXPECT_FALSE(UPDATE_OpenLog("/nonexistent-dir/update.log"));
    EXPECT_EQ(g_pstLogFile, nullptr);
}

}  // namespace
