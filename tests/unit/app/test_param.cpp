#include "app/param.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "package/board.h"

namespace {

struct Parsed {
    int rc;
    UPDATE_PARAM_S param;
    std::string leftover;
};

class ParamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(UPDATE_SelectBoard(&g_pstBoardInfo)); }

    static Parsed Parse(std::vector<std::string> words) {
        words.insert(words.begin(), "update");
        std::vector<char *> argv;
        for (std::string &w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        Parsed out{};
        char leftover[UPDATE_PARAM_TEXT_SIZE] = {0};
        out.rc = UPDATE_ParseParam(static_cast<int>(words.size()), argv.data(), &out.param, leftover);
        out.leftover = leftover;
        return out;
    }
};

struct ParseCase {
    std::vector<std::string> args;
    int rc;
    uint16_t updateType;
    uint16_t transType;
    uint16_t queryType;
    uint16_t rebootFlag;
    uint16_t forceFlag;
    uint16_t pathFlag;
    const char *remote;
    const char *path;
    const char *leftover;
};

TEST_F(ParamTest, CommandLines) {
    const ParseCase cases[] = {
        // clang-format off
        {{"-tftp", "192.168.1.10", "program"}, 0, 0x0042, 0, 30, 1, 0, 0, "192.168.1.10", "", ""},
        {{"-tftp", "192.168.1.10"}, -1, 0, 0, 30, 1, 0, 0, "", "", ""},
        {{"-local", "/mnt/usb", "all", "-wait", "-force"}, 0, 0x00A3 | 0x0040, 3, 30, 0, 1, 1, "", "/mnt/usb", ""},
        {{"-local", "/mnt/usb", "all", "-loop"}, 0, 0x00A3, 3, 30, 1, 0, 1, "", "/mnt/usb", ""},
        // -wait before -local is undone by -local
        {{"-wait", "-local", "/mnt/usb", "all"}, 0, 0x00E3, 3, 30, 1, 0, 1, "", "/mnt/usb", ""},
        // -v after a keyword clears the type; a keyword after -v adds its bit
        {{"-local", "/x", "program", "-v"}, 0, 0, 3, 20, 1, 0, 1, "", "/x", ""},
        {{"-local", "/x", "-v", "program"}, 0, 0x0002, 3, 20, 1, 0, 1, "", "/x", ""},
        {{"-i"}, 0, 0, 0, 0, 1, 0, 0, "", "", ""},
        {{"-h"}, 0, 0, 0, 30, 1, 0, 0, "", "", ""},
        // the whole help and the release; like -h and -v they clear the type chosen before them
        {{"--help"}, 0, 0, 0, 31, 1, 0, 0, "", "", ""},
        {{"--version"}, 0, 0, 0, 21, 1, 0, 0, "", "", ""},
        {{"-local", "/x", "all", "--help"}, 0, 0, 3, 31, 1, 0, 1, "", "/x", ""},
        {{"--HELP", "-version"}, -1, 0, 0, 20, 1, 0, 0, "", "", "--HELP "},
        {{"-loop"}, 0, 0, 0, 30, 1, 0, 0, "", "", ""},
        // keywords are case sensitive; unknown words are collected
        {{"-tftp", "10.0.0.1", "UIMAGE", "uImage"}, -1, 0x0041, 0, 30, 1, 0, 0, "10.0.0.1", "", "UIMAGE "},
        // kinds the board does not have are dropped silently
        {{"-tftp", "10.0.0.1", "slavekernel", "tvconfig"}, 0, 0x0040, 0, 30, 1, 0, 0, "10.0.0.1", "", ""},
        {{"-tftp", "10.0.0.1", "u-boot.bin", "config.img", "activex.img"}, 0, 0x006C, 0, 30, 1, 0, 0, "10.0.0.1",
         "", ""},
        {{"-mycloud", "http://h/p", "all"}, 0, 0x00E3, 5, 30, 1, 0, 0, "", "", ""},
        {{"-mycloud", "http://h/p"}, -1, 0, 0, 30, 1, 0, 0, "", "", ""},
        {{"-tftp", "1.2.3.4", "all", "-P", "/images", "-c"}, 0, 0x00E3, 0, 30, 1, 0, 1, "1.2.3.4", "/images", ""},
        {{"xyz"}, -1, 0x0040, 0, 30, 1, 0, 0, "", "", "xyz "},
        // a value option standing last takes no value and counts as unknown
        {{"-local", "/x", "all", "-path"}, -1, 0x00E3, 3, 30, 1, 0, 1, "", "/x", "-path "},
        {{"-fix", "1", "2"}, -1, 0, 0, 30, 1, 0, 0, "", "", ""},
        // clang-format on
    };
    for (const ParseCase &c : cases) {
        std::string line;
        for (const std::string &a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.rc, c.rc);
        EXPECT_EQ(p.param.UpdateType, c.updateType);
        EXPECT_EQ(p.param.TransType, c.transType);
        EXPECT_EQ(p.param.QueryType, c.queryType);
        EXPECT_EQ(p.param.RebootFlag, c.rebootFlag);
        EXPECT_EQ(p.param.ForceFlag, c.forceFlag);
        EXPECT_EQ(p.param.PathFlag, c.pathFlag);
        EXPECT_STREQ(p.param.szRemote, c.remote);
        EXPECT_STREQ(p.param.szPath, c.path);
        EXPECT_EQ(p.leftover, c.leftover);
    }
}

TEST_F(ParamTest, UrlTooLongForItsFieldIsNotCut) {
    const std::string fits = "http://h/" + std::string(255 - 9, 'u');
    Parsed p = Parse({"-mycloud", fits, "all"});
    EXPECT_EQ(p.param.szUrl, fits);
    // Cut, it would name another file: it is left empty, and refused.
    p = Parse({"-mycloud", fits + "x", "all"});
    EXPECT_EQ(p.param.TransType, UPDATE_TRANS_HTTP);
    EXPECT_STREQ(p.param.szUrl, "");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_CheckRemoteAddr(&p.param));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("invalid URL"), std::string::npos);
}

TEST_F(ParamTest, CredentialsAndFix) {
    Parsed p = Parse({"-ftp", "10.0.0.1", "-u", "joe", "program"});
    EXPECT_EQ(p.rc, 0);
    EXPECT_STREQ(p.param.szUser, "joe");
    EXPECT_STREQ(p.param.szPassword, UPDATE_DEFAULT_FTP_CREDENTIAL);

    p = Parse({"-ftp", "10.0.0.1", "-username", "a", "-password", "b", "all"});
    EXPECT_STREQ(p.param.szUser, "a");
    EXPECT_STREQ(p.param.szPassword, "b");

    p = Parse({"-fix", "1"});
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.param.FixFlag, 1);
    EXPECT_EQ(p.param.FixValue, 1);
}

TEST_F(ParamTest, ArgumentCountTable) {
    const struct {
        std::vector<std::string> args;
        int rc;
    } cases[] = {
        {{"-tftp", "1.1.1.1", "all"}, 0},
        {{"-tftp", "1.1.1.1", "all", "-w", "-f", "-r", "-c", "-w", "-f"}, 0},                         // argc 10
        {{"-tftp", "1.1.1.1", "all", "-w", "-f", "-r", "-c", "-w", "-f", "-r"}, -1},                  // argc 11
        {{"-ftp", "1.1.1.1", "all", "-w", "-f", "-r", "-c", "-w", "-f", "-r", "-c", "-w", "-f"}, 0},  // 14
        {{"-ftp", "1.1.1.1", "all", "-w", "-f", "-r", "-c", "-w", "-f", "-r", "-c", "-w", "-f", "-r"}, -1},
        {{"-local", "/p"}, 0},
        {{"-local"}, -1},
        {{"-fix", "0"}, 0},
        {{"-fix"}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.size());
        EXPECT_EQ(Parse(c.args).rc, c.rc);
    }
}

// An option whose value would lie past the end has nothing to take: the
// entry refuses the line instead of handing it to the package's tool (which
// would take its own "-loop" as the value).
TEST(IsValueMissing, OptionStandingLast) {
    auto missing = [](std::vector<std::string> words) {
        words.insert(words.begin(), "update");
        std::vector<char *> argv;
        for (std::string &w : words) {
            argv.push_back(w.data());
        }
        return UPDATE_IsValueMissing(static_cast<int>(words.size()), argv.data());
    };
    for (const char *option :
         {"-p", "-password", "-u", "-username", "-path", "-P", "-local", "-tftp", "-ftp", "-mycloud"}) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(missing({"-local", "/x", "program", "-check", "-force", option}));
        EXPECT_TRUE(missing({option}));
        EXPECT_FALSE(missing({"-local", "/x", "program", option, "v"}));
        // the value of a value option is a value, even with an option's name
        EXPECT_FALSE(missing({"-local", "/x", "program", "-u", option}));
    }
    EXPECT_FALSE(missing({"-local", "/x", "program", "-check", "frob"}));
    EXPECT_FALSE(missing({}));
}

TEST_F(ParamTest, ValuesAreCutToTheirFields) {
    std::string longAddr(100, '1');
    std::string longPath(600, 'p');
    Parsed p = Parse({"-tftp", longAddr, "all", "-P", longPath});
    EXPECT_EQ(std::string(p.param.szRemote), longAddr.substr(0, 31));
    EXPECT_EQ(std::string(p.param.szPath), longPath.substr(0, 511));
}

TEST_F(ParamTest, LeftoverStaysWithinItsBufferAndHoldsWholeWords) {
    std::vector<std::string> args = {"-local", "/x"};
    for (int i = 0; i < 100; ++i) {
        args.push_back("unknown-" + std::to_string(i));
    }
    Parsed p = Parse(args);
    EXPECT_EQ(p.rc, -1);
    EXPECT_LT(p.leftover.size(), UPDATE_PARAM_TEXT_SIZE);
    EXPECT_EQ(p.leftover.rfind("unknown-", 0), 0u);
    EXPECT_EQ(p.leftover.back(), ' ');
    // every collected word is complete
    size_t pos = 0;
    int expected = 0;
    while (pos < p.leftover.size()) {
        size_t end = p.leftover.find(' ', pos);
        EXPECT_EQ(p.leftover.substr(pos, end - pos), "unknown-" + std::to_string(expected++));
        pos = end + 1;
    }
    EXPECT_GT(expected, 30);
}

TEST(CheckIpAddr, Cases) {
    const struct {
        const char *addr;
        int rc;
        const char *console;
    } cases[] = {
        {"10.0.0.1", 0, ""},
        {"999.1.1.1", 0, ""},
        {"10.0.0", -1, "ip address  error(i)\n"},
        {"10..0.1", -1, "ip address  error(j)\n"},
        {"10.0.0.1234", -1, "ip address  error(i)\n"},
        {"1234.0.0.1", -1, "ip address  error(j)\n"},
        {"10.0.0.a", -1, ""},
        {"10.0.0.1.", -1, "ip address  error(i)\n"},
        {"host", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_CheckIpAddr(c.addr), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    }
}

TEST_F(ParamTest, CheckRemoteAddr) {
    UPDATE_PARAM_S p{};
    p.TransType = UPDATE_TRANS_LOCAL;
    EXPECT_TRUE(UPDATE_CheckRemoteAddr(&p));
    p.TransType = UPDATE_TRANS_HTTP;
    // Only an http or https URL is fetched; an empty one (also what a URL
    // too long for its field leaves) is refused.
    for (const char *url : {"http://10.0.0.1/p", "HTTPS://h/p", "", "file:///etc/shadow", "ftp://h/p", "httpx://h"}) {
        UPDATE_CopyText(p.szUrl, url);
        const bool ok = std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "HTTPS://", 8) == 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_CheckRemoteAddr(&p), ok) << url;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  ok ? "" : std::string("invalid URL (http:// or https://, at most 255 characters): ") + url + "\n");
    }
    p.TransType = UPDATE_TRANS_NOREMOTE;
    EXPECT_TRUE(UPDATE_CheckRemoteAddr(&p));

    p.TransType = UPDATE_TRANS_TFTP;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_CheckRemoteAddr(&p));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Update v2.01\n", 0), 0u);

    UPDATE_CopyText(p.szRemote, "10.0.0");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_CheckRemoteAddr(&p));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ip address  error(i)\ninvalid remote address: 10.0.0\n");

    UPDATE_CopyText(p.szRemote, "10.0.0.1");
    p.TransType = UPDATE_TRANS_TFTP2;
    EXPECT_TRUE(UPDATE_CheckRemoteAddr(&p));
}

TEST(Builders, AppendTypeParam) {
    const struct {
        uint32_t type;
        int noFallback;
        const char *text;
    } cases[] = {
        // clang-format off
        {0x0001, 0, "uImage "},      {0x0002, 1, "program "},     {0x0004, 0, "uboot "},
        {0x0008, 0, "config "},      {0x0020, 0, "activex "},     {0x0100, 0, "slaveuboot "},
        {0x0200, 0, "slavekernel "}, {0x0400, 0, "slaveprogram "}, {0x00A3, 1, "all "},
        {0x0003, 0, "all "},         {0x0003, 1, ""},             {0x0010, 0, "all "},
        {0x0800, 1, ""},             {0, 0, "all "},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        char text[UPDATE_PARAM_TEXT_SIZE] = "x ";
        UPDATE_AppendTypeParam(c.type, c.noFallback, text);
        EXPECT_EQ(std::string(text), std::string("x ") + c.text);
    }
}

TEST(Builders, AppendFlagParamAndRelaunch) {
    char text[UPDATE_PARAM_TEXT_SIZE] = "all ";
    UPDATE_AppendFlagParam(1, 0, text);
    EXPECT_STREQ(text, "all  -f -w");
    text[0] = '\0';
    UPDATE_AppendFlagParam(0, 1, text);
    EXPECT_STREQ(text, " -r");

    UPDATE_PARAM_S p{};
    p.UpdateType = 0x00E3;
    p.ForceFlag = 1;
    p.RebootFlag = 0;
    char relaunch[UPDATE_PARAM_TEXT_SIZE] = {0};
    UPDATE_BuildRelaunchParam(&p, "-newopt x ", relaunch);
    EXPECT_STREQ(relaunch, "all -f -w -newopt x ");

    p.UpdateType = 0x0043;  // several bits: no keyword with the no-fallback flag
    p.ForceFlag = 0;
    p.RebootFlag = 1;
    relaunch[0] = '\0';
    UPDATE_BuildRelaunchParam(&p, "", relaunch);
    EXPECT_STREQ(relaunch, "");

    // a check-only request stays one in the package's tool
    p.UpdateType = 0x0042;
    p.ForceFlag = 1;
    p.RebootFlag = 0;
    p.CheckFlag = 1;
    relaunch[0] = '\0';
    UPDATE_BuildRelaunchParam(&p, "-newopt ", relaunch);
    EXPECT_STREQ(relaunch, "program -f -w -c -newopt ");
}

TEST(Builders, AppendCutsAtBufferEnd) {
    char text[UPDATE_PARAM_TEXT_SIZE];
    std::string filler(509, 'a');
    UPDATE_CopyText(text, filler.c_str());
    UPDATE_AppendTypeParam(0x0002, 0, text);
    EXPECT_EQ(std::string(text), filler + "pr");
}

}  // namespace

namespace {

const char kUsage[] =
    "Update v2.01\n"
    "update software of device.\n\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -mycloud        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n"
    "%s"
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

std::string Usage(const char *slaveLines) {
    char buf[4096];
    std::snprintf(buf, sizeof buf, kUsage, slaveLines);
    return buf;
}

TEST(Usage, ByteForByteOnTheSelectedBoard) {
    ASSERT_TRUE(UPDATE_SelectBoard(&g_pstBoardInfo));
    testing::internal::CaptureStdout();
    UPDATE_PrintUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Usage(""));
}

TEST(Usage, SlaveLinesFollowTheSupportMask) {
    BOARD_INFO_S *board = nullptr;
    ASSERT_TRUE(UPDATE_SelectBoardById(3, &board));  // 0x7ff: all three slave kinds
    BOARD_INFO_S *saved = g_pstBoardInfo;
    g_pstBoardInfo = board;
    testing::internal::CaptureStdout();
    UPDATE_PrintUsage();
    std::string out = testing::internal::GetCapturedStdout();
    g_pstBoardInfo = saved;
    EXPECT_EQ(out, Usage("        slaveuboot      update slave uboot of device\n"
                         "        slavekernel     update slave kernel of device\n"
                         "        slaveprogram    update slave program of device\n"));
}

TEST(Usage, HelpIsTheUsageThenOneLinePerOptionItLeavesOut) {
    ASSERT_TRUE(UPDATE_SelectBoard(&g_pstBoardInfo));
    testing::internal::CaptureStdout();
    UPDATE_PrintHelp();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string usage = Usage("");
    ASSERT_EQ(out.substr(0, usage.size()), usage);
    const std::string more = "\n" + out.substr(usage.size());
    for (const char *option : {"-check, -c ", "-debug, -d ", "-v, -ver, -version ", "-i, -innerversion ",
                               "-mycloud URL ", "-path DIR, -P DIR ", "-loop ", "-fix 0|1 ", "--help ", "--version "}) {
        EXPECT_NE(more.find(std::string("\n        ") + option), std::string::npos) << option;
    }
}

TEST(HidePassword, OnlyPasswordValuesBecomeAsterisks) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {{"update", "-ftp", "1.2.3.4", "-p", "s3cret", "all"}, {"update", "-ftp", "1.2.3.4", "-p", "******", "all"}},
        {{"update", "-password", "a b;c", "-u", "joe"}, {"update", "-password", "*****", "-u", "joe"}},
        {{"update", "-u", "x", "-p"}, {"update", "-u", "x", "-p"}},  // no value to hide
        {{"-p", "name", "-p", ""}, {"-p", "name", "-p", ""}},        // argv[0] is a name, not an option
        // only what the parser takes as the password: here "-p" is the user name
        {{"update", "-ftp", "10.0.0.1", "-u", "-p", "-p", "secret", "program"},
         {"update", "-ftp", "10.0.0.1", "-u", "-p", "-p", "******", "program"}},
        {{"update", "-local", "/x", "-P", "-p", "pass", "-password", "-u"},
         {"update", "-local", "/x", "-P", "-p", "pass", "-password", "**"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> store = c.args;
        std::vector<char *> argv;
        for (std::string &a : store) {
            argv.push_back(a.data());
        }
        UPDATE_HidePassword(static_cast<int>(argv.size()), argv.data());
        std::vector<std::string> got(argv.begin(), argv.end());
        EXPECT_EQ(got, c.expect);
    }
}

// The start record masks the same values as the argument vector.
TEST(LogStartParam, MasksWhatTheParserTookAsPassword) {
    std::vector<std::string> store = {"update", "-ftp", "10.0.0.1", "-u", "-p", "-p", "secret", "program"};
    std::vector<char *> argv;
    for (std::string &a : store) {
        argv.push_back(a.data());
    }
    UPDATE_PARAM_S p{};
    testing::internal::CaptureStdout();
    UPDATE_LogStartParam(static_cast<int>(argv.size()), argv.data(), &p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Start update process: update -ftp 10.0.0.1 -u -p -p ****** program \n");
}

}  // namespace
