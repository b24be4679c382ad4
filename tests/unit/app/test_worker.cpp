#include "app/worker.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <string>

#include "common/status.h"
#include "package/board.h"

namespace {

// Feeds bytes to the line editor through standard input.
std::string ReadLineFrom(const std::string &input, std::string *echo) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    char answer[512];
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ReadLine(answer), 0);
    *echo = testing::internal::GetCapturedStdout();
    dup2(saved, STDIN_FILENO);
    close(saved);
    return answer;
}

TEST(LineEditor, Keys) {
    const struct {
        std::string input;
        std::string answer;
        std::string echo;
    } cases[] = {
        // clang-format off
        {"yes\r", "yes", "yes"},
        {"y\rignored", "y", "y"},
        {"yx\b\r", "y", "yx\b \b"},
        {"\b\by\r", "y", "y"},
        {"\x1b[Ay\x1b[D\r", "y", "y"},        // arrow keys leave nothing
        {"A\r", "A", "A"},                    // a plain letter without escape is kept
        {"\x1b" "A\r", "A", "A"},             // escape alone does not open a sequence
        {"ye\ts\n\r", "yes", "yes"},          // other controls are ignored
        {"no", "no", "no"},                   // end of input keeps what was read
        {"", "", ""},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        std::string echo;
        EXPECT_EQ(ReadLineFrom(c.input, &echo), c.answer);
        EXPECT_EQ(echo, c.echo);
    }
}

TEST(LineEditor, KeepsAtMost511Characters) {
    std::string echo;
    std::string answer = ReadLineFrom(std::string(600, 'a') + "\r", &echo);
    EXPECT_EQ(answer, std::string(511, 'a'));
    EXPECT_EQ(echo, std::string(511, 'a'));
}

TEST(Confirm, OnlyLowerCaseYesProceeds) {
    const struct {
        const char *input;
        bool confirmed;
    } cases[] = {{"y\r", true}, {"yes\r", true}, {"Y\r", false},     {"no\r", false},
                 {"\r", false}, {"", false},     {"\x1b[A\r", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.input, strlen(c.input)), static_cast<ssize_t>(strlen(c.input)));
        close(fds[1]);
        int saved = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        testing::internal::CaptureStdout();
        bool confirmed = UPDATE_Confirm();
        std::string out = testing::internal::GetCapturedStdout();
        dup2(saved, STDIN_FILENO);
        close(saved);
        EXPECT_EQ(confirmed, c.confirmed);
        EXPECT_EQ(out.rfind("\r\nplease make sure the device will not be powered off or rebooted while updating!"
                            "\r\nplease confirm (y/n):",
                            0),
                  0u);
    }
}

class ResultTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(UPDATE_SelectBoard(&g_pstBoardInfo)); }
    static std::string Summary(uint16_t type) {
        UPDATE_PARAM_S p{};
        p.UpdateType = type;
        testing::internal::CaptureStdout();
        UPDATE_PrintResult(&p, g_pstBoardInfo);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ResultTest, SummaryLines) {
    EXPECT_EQ(Summary(0x00E3), "");
    EXPECT_EQ(Summary(0x00A3), "update all success!\n");
    EXPECT_EQ(Summary(0x00AB), "update all success!\n");
    EXPECT_EQ(Summary(0x0002), "update program success!\n");
    EXPECT_EQ(Summary(0x0009), "update uImage success!\nupdate config success!\n");
    EXPECT_EQ(Summary(0x0734),
              "update uboot success!\nupdate bootlogo success!\nupdate activex success!\n"
              "update slave_uboot success!\nupdate slave_kernel success!\n"
              "update slave_program success!\n");
    EXPECT_EQ(Summary(0x0880), "update oem success!\n");  // tvconfig gets no line
}

TEST(Watch, ErrorWinsOverProgressAndDone) {
    UPDATE_ResetStatus();
    UPDATE_SetStatus(0, 100, 1);
    UPDATE_SetStatus(-7, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_Watch(), -7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Begin to start watch!\nerr:-7!\n");

    UPDATE_ResetStatus();
    UPDATE_SetStatus(0, 5, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_Watch(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Begin to start watch!\n");

    UPDATE_ResetStatus();
    UPDATE_SetStatus(0, 100, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_Watch(), 0);
    testing::internal::GetCapturedStdout();
    UPDATE_ResetStatus();
}

TEST(Watch, StallAfter601PollsWithoutRise) {
#ifndef UPDATE_TEST_HOOKS
    GTEST_SKIP() << "needs the test time scale";
#else
    setenv("UPDATE_TEST_TIME_SCALE", "0.001", 1);
    UPDATE_ResetStatus();
    UPDATE_SetStatus(0, 40, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_Watch(), -5);
    testing::internal::GetCapturedStdout();
    UPDATE_ResetStatus();
#endif
}

}  // namespace
