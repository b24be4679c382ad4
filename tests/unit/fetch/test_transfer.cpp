#include "fetch/transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "fetch/fetch_paths.h"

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
    ASSERT_EQ(UPDATE_MakeLoadCmd(UPDATE_TRANS_TFTP, "10.0.0.1", "u", "p", "fw/Program.bin", "", &cmd), 0);
    EXPECT_EQ(cmd.vecArgs, (Args{"/bin/busybox", "tftp", "-g", "-r", "fw/Program.bin", "-l", "/tmp/Program.bin",
                                 "10.0.0.1", "-b", "8192"}));
    EXPECT_STREQ(cmd.szLine,
                 "mkdir -p /tmp; /bin/busybox tftp -g -r fw/Program.bin -l /tmp/Program.bin 10.0.0.1 "
                 "-b 8192 2>>/var/log/update.log");
    UPDATE_LOAD_CMD_S same{};
    UPDATE_MakeLoadCmd(UPDATE_TRANS_TFTP2, "10.0.0.1", "u", "p", "fw/Program.bin", "", &same);
    EXPECT_EQ(same.vecArgs, cmd.vecArgs);
}

TEST(LoadCmd, FtpServerBeforeLocalFileRemoteNameLastPasswordMasked) {
    UPDATE_LOAD_CMD_S cmd{};
    ASSERT_EQ(UPDATE_MakeLoadCmd(UPDATE_TRANS_FTP, "10.0.0.2", "joe", "s3cret", "Program.bin", "", &cmd), 0);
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
    UPDATE_MakeLoadCmd(UPDATE_TRANS_FTP, value, value, value, value, "", &cmd);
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
    UPDATE_MakeLoadCmd(UPDATE_TRANS_FTP, "10.0.0.2", "joe", "hunter2", "Program.bin", "", &cmd);
    EXPECT_EQ(std::string(cmd.szLine).find("hunter2"), std::string::npos);
}

TEST(LoadCmd, LocalWayPreparesNothing) {
    UPDATE_LOAD_CMD_S cmd{};
    cmd.szLine[0] = 'x';
    EXPECT_EQ(UPDATE_MakeLoadCmd(UPDATE_TRANS_LOCAL, "", "", "", "/mnt/Program.bin", "", &cmd), 0);
    EXPECT_STREQ(cmd.szLine, "");
    EXPECT_TRUE(cmd.vecArgs.empty());
    EXPECT_EQ(UPDATE_MakeLoadCmd(UPDATE_TRANS_NOREMOTE, "", "", "", "/mnt/Program.bin", "", &cmd), 0);
    EXPECT_TRUE(cmd.vecArgs.empty());
}

TEST(LaunchArgs, DirectoryIsOneArgumentOptionsAreWords) {
    struct Case {
        const char *dir;
        const char *options;
        Args args;
    } cases[] = {
        {"/tmp/", "all -f ", {"/tmp/busybox", "update", "-local", "/tmp/", "all", "-f", "-loop"}},
        {"/tmp/", "", {"/tmp/busybox", "update", "-local", "/tmp/", "-loop"}},
        {"/mnt/my usb;x/",
         "program  -w \t-zz ",
         {"/tmp/busybox", "update", "-local", "/mnt/my usb;x/", "program", "-w", "-zz", "-loop"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_BuildLaunchArgs(c.dir, c.options), c.args) << c.dir << "|" << c.options;
    }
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
