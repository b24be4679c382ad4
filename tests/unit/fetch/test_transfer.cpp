#include "fetch/transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "fetch/fetch_paths.h"
#include "fetch/transport.h"

namespace {

using Args = std::vector<std::string>;

TEST(PackagePath, TableOfRequests) {
    struct Case {
        uint16_t trans;
        uint16_t pathFlag;
        const char *path;
        const char *name;
        const char *local;
    } cases[] = {
        {UPDATE_TRANS_TFTP, 0, "", "Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_TFTP, 1, "fw/v2", "fw/v2/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_TFTP2, 1, "fw", "fw/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_FTP, 1, "/pub", "/pub/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_FTP, 0, "", "Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_LOCAL, 1, "/mnt/usb", "/mnt/usb/Program.bin", "/mnt/usb/Program.bin"},
        {UPDATE_TRANS_NOREMOTE, 1, "/mnt/usb", "/mnt/usb/Program.bin", "/mnt/usb/Program.bin"},
        {UPDATE_TRANS_HTTP, 0, "", "/tmp/Program.bin", "/tmp/Program.bin"},
        // The download's own place, whatever the path: what is checked is what was downloaded.
        {UPDATE_TRANS_HTTP, 1, "/mnt/usb", "/tmp/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_LOCAL, 0, "", "Program.bin", "/tmp/Program.bin"},
    };
    for (const Case &c : cases) {
        UPDATE_PARAM_S param{};
        param.TransType = c.trans;
        param.PathFlag = c.pathFlag;
        UPDATE_CopyText(param.szPath, c.path);
        char name[UPDATE_PATH_SIZE];
        char local[UPDATE_PATH_SIZE];
        UPDATE_GetPackagePath(&param, name, local);
        EXPECT_STREQ(name, c.name) << c.trans << " " << c.path;
        EXPECT_STREQ(local, c.local) << c.trans << " " << c.path;
    }
}

TEST(PackagePath, LongPathIsCutAt511) {
    UPDATE_PARAM_S param{};
    param.TransType = UPDATE_TRANS_LOCAL;
    param.PathFlag = 1;
    std::memset(param.szPath, 'd', sizeof param.szPath - 1);
    char name[UPDATE_PATH_SIZE];
    char local[UPDATE_PATH_SIZE];
    UPDATE_GetPackagePath(&param, name, local);
    EXPECT_EQ(std::strlen(name), 511u);
    EXPECT_STREQ(local, name);
}

TEST(LoadCmd, TftpArgumentsInOrder) {
    UPDATE_LOAD_CMD_S cmd{};
    ASSERT_EQ(
        UPDATE_MakeLoadCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_TFTP, "10.0.0.1", "u", "p", ""}, "fw/Program.bin", &cmd),
        0);
    EXPECT_EQ(cmd.vecArgs, (Args{"/bin/busybox", "tftp", "-g", "-r", "fw/Program.bin", "-l", "/tmp/Program.bin",
                                 "10.0.0.1", "-b", "8192"}));
    EXPECT_STREQ(cmd.szLine,
                 "mkdir -p /tmp; /bin/busybox tftp -g -r fw/Program.bin -l /tmp/Program.bin 10.0.0.1 "
                 "-b 8192 2>>/var/log/update.log");
    UPDATE_LOAD_CMD_S same{};
    UPDATE_MakeLoadCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_TFTP2, "10.0.0.1", "u", "p", ""}, "fw/Program.bin", &same);
    EXPECT_EQ(same.vecArgs, cmd.vecArgs);
}

TEST(LoadCmd, FtpServerBeforeLocalFileRemoteNameLastPasswordMasked) {
    UPDATE_LOAD_CMD_S cmd{};
    ASSERT_EQ(UPDATE_MakeLoadCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_FTP, "10.0.0.2", "joe", "s3cret", ""},
                                 "Program.bin", &cmd),
              0);
    // "--" ends the options: a server or remote name cannot become one.
    EXPECT_EQ(cmd.vecArgs, (Args{"/bin/busybox", "ftpget", "-u", "joe", "-p", "s3cret", "--", "10.0.0.2",
                                 "/tmp/Program.bin", "Program.bin"}));
    EXPECT_STREQ(cmd.szLine,
                 "mkdir -p /tmp; /bin/busybox ftpget -u joe -p ****** -- 10.0.0.2 /tmp/Program.bin "
                 "Program.bin 2>>/var/log/update.log");
}

TEST(LoadCmd, HostileValuesStayOneArgumentEach) {
    const char *value = "a b;touch /tmp/x'\"";
    UPDATE_LOAD_CMD_S cmd{};
    UPDATE_MakeLoadCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_FTP, value, value, value, ""}, value, &cmd);
    ASSERT_EQ(cmd.vecArgs.size(), 10u);
    EXPECT_EQ(cmd.vecArgs[3], value);
    EXPECT_EQ(cmd.vecArgs[5], value);
    EXPECT_EQ(cmd.vecArgs[7], value);
    EXPECT_EQ(cmd.vecArgs[9], value);
    // The log shows the values quoted and never the password.
    std::string line = cmd.szLine;
    EXPECT_NE(line.find(" -p ****** "), std::string::npos) << line;
    EXPECT_NE(line.find(" -u 'a b;touch /tmp/x'\\''\"' "), std::string::npos) << line;
}

TEST(LoadCmd, PasswordNeverInTheLineEvenWhenItLooksLikeOtherValues) {
    UPDATE_LOAD_CMD_S cmd{};
    UPDATE_MakeLoadCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_FTP, "10.0.0.2", "joe", "hunter2", ""}, "Program.bin", &cmd);
    EXPECT_EQ(std::string(cmd.szLine).find("hunter2"), std::string::npos);
}

TEST(LoadCmd, LocalWayPreparesNothing) {
    UPDATE_LOAD_CMD_S cmd{};
    cmd.szLine[0] = 'x';
    EXPECT_EQ(UPDATE_MakeLoadCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_LOCAL, "", "", "", ""}, "/mnt/Program.bin", &cmd),
              0);
    EXPECT_STREQ(cmd.szLine, "");
    EXPECT_TRUE(cmd.vecArgs.empty());
    EXPECT_EQ(
        UPDATE_MakeLoadCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_NOREMOTE, "", "", "", ""}, "/mnt/Program.bin", &cmd), 0);
    EXPECT_TRUE(cmd.vecArgs.empty());
}

TEST(ImageCmd, SingleImageFormMarksItsOperands) {
    UPDATE_LOAD_CMD_S cmd{};
    ASSERT_TRUE(UPDATE_MakeImageCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_FTP, "10.0.0.2", "joe", "s3cret", ""},
                                    "fw/uImage", "/tmp/uImage", &cmd));
    EXPECT_EQ(cmd.vecArgs, (Args{"/bin/busybox", "ftpget", "-u", "joe", "-p", "s3cret", "--", "10.0.0.2", "/tmp/uImage",
                                 "fw/uImage"}));
    // The mask goes through the quoting like every other shown argument.
    EXPECT_STREQ(cmd.szLine, "/bin/busybox ftpget -u joe -p '******' -- 10.0.0.2 /tmp/uImage fw/uImage");
    // The image's local file is made anew before each run of the fetch.
    EXPECT_EQ(cmd.strLocalFile, "/tmp/uImage");
    ASSERT_TRUE(UPDATE_MakeImageCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_TFTP2, "10.0.0.1", "", "", ""}, "uImage",
                                    "/tmp/uImage", &cmd));
    EXPECT_STREQ(cmd.szLine, "/bin/busybox tftp -g -r uImage -l /tmp/uImage 10.0.0.1 -b 8192");
    EXPECT_FALSE(UPDATE_MakeImageCmd(UPDATE_FETCH_SOURCE_S{UPDATE_TRANS_HTTP, "", "", "", "http://h/x"}, "uImage",
                                     "/tmp/uImage", &cmd));
    EXPECT_TRUE(cmd.vecArgs.empty());
}

TEST(Transports, OneRowPerCodeWithItsKind) {
    struct Case {
        uint16_t trans;
        bool server;
        bool download;
    } cases[] = {
        {UPDATE_TRANS_TFTP, true, false},   {UPDATE_TRANS_FTP, true, false},   {UPDATE_TRANS_NOREMOTE, false, false},
        {UPDATE_TRANS_LOCAL, false, false}, {UPDATE_TRANS_TFTP2, true, false}, {UPDATE_TRANS_HTTP, false, true},
    };
    for (const Case &c : cases) {
        const UPDATE_TRANSPORT_S *row = UPDATE_FindTransport(c.trans);
        ASSERT_NE(row, nullptr) << c.trans;
        EXPECT_EQ(row->usTransType, c.trans);
        EXPECT_EQ(UPDATE_IsServerTransfer(c.trans), c.server) << c.trans;
        EXPECT_EQ(UPDATE_IsDownloadTransfer(c.trans), c.download) << c.trans;
        // A server transport says how its command is made; the signature of a
        // fetched file comes by the same transport.
        EXPECT_EQ(row->pfnServerArgs != nullptr, c.server) << c.trans;
        EXPECT_EQ(row->pfnSignature != nullptr, c.server || c.download) << c.trans;
    }
    EXPECT_EQ(UPDATE_FindTransport(6), nullptr);
    EXPECT_FALSE(UPDATE_IsServerTransfer(6));
}

TEST(ShownArg, PlainValuesBareOthersQuoted) {
    struct Case {
        const char *value;
        const char *shown;
    } cases[] = {
        {"/tmp/Program.bin", " /tmp/Program.bin"},
        {"10.0.0.1", " 10.0.0.1"},
        {"a b", " 'a b'"},
        {"", " ''"},
        {"it's", " 'it'\\''s'"},
        {"$(reboot)", " '$(reboot)'"},
    };
    for (const Case &c : cases) {
        char line[64] = "";
        UPDATE_AppendShownArg(line, sizeof line, c.value);
        EXPECT_STREQ(line, c.shown) << c.value;
    }
}

}  // namespace
