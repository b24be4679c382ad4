#include "oem/oem_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/runner.h"

#include "oem/oem_paths.h"
#include "oem_test_support.h"

namespace {

using oemtest::Call;
using oemtest::Exists;
using oemtest::ReadFile;
using oemtest::WriteFile;

// What "cat /proc/env | grep KEY" hands back: the first line holding the key,
// as read into the 512-byte buffer.
std::string FirstEnvLine(const std::string &env, size_t keyIndex) {
    std::string key = UPDATE_IdentityKey(keyIndex);
    size_t start = 0;
    while (start < env.size()) {
        size_t end = env.find('\n', start);
        size_t length = end == std::string::npos ? env.size() - start : end - start + 1;
        std::string line = env.substr(start, length);
        if (line.find(key) != std::string::npos) {
            if (line.back() != '\n') {
                line += '\n';  // grep ends every line it prints
            }
            return line.substr(0, UPDATE_MANU_LINE_SIZE - 1);
        }
        start += length;
    }
    return {};
}

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &param) {
    return param.param.name;
}

struct MergeCase {
    const char *name;
    std::string source;
    std::string env;
    std::string merged;
};

void PrintTo(const MergeCase &c, std::ostream *out) {
    *out << c.name;
}

const std::string kEnv =
    "bootdelay=1\n"
    "DEVICE_SERIAL_NUMBER:D0001\n"
    "MAC_ADDRESS:00:11:22:33:44:55\n"
    "BOARD_SERIAL_NUMBER:B0001\n";
const std::string kLong600(600, 'x');
const std::string kLong511(511, 'y');

std::vector<MergeCase> MergeCases() {
    return {
        {"DeviceSerial", "DEVICE_SERIAL_NUMBER:OEM\nVENDOR:ACME\n", kEnv, "DEVICE_SERIAL_NUMBER:D0001\nVENDOR:ACME\n"},
        {"MacAddress", "VENDOR:ACME\nMAC_ADDRESS:ff:ff:ff:ff:ff:ff\n", kEnv,
         "VENDOR:ACME\nMAC_ADDRESS:00:11:22:33:44:55\n"},
        {"BoardSerial", "BOARD_SERIAL_NUMBER:OEM\n", kEnv, "BOARD_SERIAL_NUMBER:B0001\n"},
        {"AllThreeInPlace", "MODEL:NVR8\nBOARD_SERIAL_NUMBER:x\nMAC_ADDRESS:y\nDEVICE_SERIAL_NUMBER:z\nLOGO:1\n", kEnv,
         "MODEL:NVR8\nBOARD_SERIAL_NUMBER:B0001\nMAC_ADDRESS:00:11:22:33:44:55\nDEVICE_SERIAL_NUMBER:D0001\nLOGO:1\n"},
        {"KeyThatBeginsWithAnIdentityKey", "MAC_ADDRESS2:aa\nDEVICE_SERIAL_NUMBER_EXT:bb\n", kEnv,
         "MAC_ADDRESS:00:11:22:33:44:55\nDEVICE_SERIAL_NUMBER:D0001\n"},
        {"KeysThatOnlyResembleOne", "MAC_ADDR:aa\nXMAC_ADDRESS:bb\nDEVICE_SERIAL:cc\nmac_address:dd\n", kEnv,
         "MAC_ADDR:aa\nXMAC_ADDRESS:bb\nDEVICE_SERIAL:cc\nmac_address:dd\n"},
        {"LineWithoutColon", "VENDOR ACME\nMAC_ADDRESS\n", kEnv, "VENDOR ACME\nMAC_ADDRESS:00:11:22:33:44:55\n"},
        {"LeadingColonsSkipped", "::MAC_ADDRESS:aa\n", kEnv, "MAC_ADDRESS:00:11:22:33:44:55\n"},
        {"LineOfColons", ":::\n:\nMODEL:1\n", kEnv, ":::\n:\nMODEL:1\n"},
        {"EmptyLines", "\n\nMODEL:1\n", kEnv, "\n\nMODEL:1\n"},
        {"KeyMissingFromProcEnv", "BOARD_SERIAL_NUMBER:keep\nMAC_ADDRESS:aa\n", "MAC_ADDRESS:01\n",
         "BOARD_SERIAL_NUMBER:keep\nMAC_ADDRESS:01\n"},
        {"EmptyProcEnv", "DEVICE_SERIAL_NUMBER:keep\n", "", "DEVICE_SERIAL_NUMBER:keep\n"},
        {"FirstLineTheSearchPrints", "MAC_ADDRESS:aa\n", "OLD_MAC_ADDRESS:09\nMAC_ADDRESS:01\n",
         "OLD_MAC_ADDRESS:09\n"},
        {"LastLineWithoutLineEnd", "MODEL:1\nMAC_ADDRESS:aa", kEnv, "MODEL:1\nMAC_ADDRESS:00:11:22:33:44:55\n"},
        {"PlainLastLineWithoutLineEnd", "MODEL:1", kEnv, "MODEL:1"},
        {"CarriageReturnLines", "MAC_ADDRESS:aa\r\nMODEL:1\r\n", kEnv, "MAC_ADDRESS:00:11:22:33:44:55\nMODEL:1\r\n"},
        {"OverLongLineCopiedWhole", "NOTE:" + kLong600 + "\nMODEL:1\n", kEnv, "NOTE:" + kLong600 + "\nMODEL:1\n"},
        {"OverLongLineWithIdentityKeyPastTheBuffer", kLong511 + "MAC_ADDRESS:aa\nMODEL:1\n", kEnv,
         kLong511 + "MAC_ADDRESS:aa\nMODEL:1\n"},
        {"OverLongIdentityLineReplacedWhole", "MAC_ADDRESS:" + kLong600 + "\nMODEL:1\n", kEnv,
         "MAC_ADDRESS:00:11:22:33:44:55\nMODEL:1\n"},
        {"OverLongDeviceLineKeepsItsLineEnd", "DEVICE_SERIAL_NUMBER:x\nMODEL:1\n",
         "DEVICE_SERIAL_NUMBER:" + kLong600 + "\n",
         ("DEVICE_SERIAL_NUMBER:" + kLong600).substr(0, 510) + "\nMODEL:1\n"},
        {"DeviceLineOfExactly511", "MAC_ADDRESS:x\n", "MAC_ADDRESS:" + std::string(498, 'm') + "\n",
         "MAC_ADDRESS:" + std::string(498, 'm') + "\n"},
    };
}

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, MergedTextByteForByte) {
    const MergeCase &c = GetParam();
    std::vector<size_t> asked;
    std::string merged = UPDATE_MergeManuText(c.source, [&](size_t key) {
        asked.push_back(key);
        return FirstEnvLine(c.env, key);
    });
    EXPECT_EQ(merged, c.merged);
    for (size_t key : asked) {
        EXPECT_LT(key, UPDATE_IDENTITY_KEY_COUNT);
    }
}

INSTANTIATE_TEST_SUITE_P(Oem, MergeTable, ::testing::ValuesIn(MergeCases()), CaseName<MergeCase>);

// The same table through the real file and search commands.
class AdaptTable : public oemtest::OemFixture, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(AdaptTable, MergedFileByteForByte) {
    const MergeCase &c = GetParam();
    std::string env = root_ + "/env";
    WriteFile(env, c.env);
    WriteFile(root_ + "/manuinfo.txt", c.source);
    UPDATE_OEM_ENV_S stEnv = *UPDATE_OemDeviceEnv();
    stEnv.pszProcEnv = env.c_str();
    std::string dst = root_ + "/merged.txt";
    ASSERT_TRUE(UPDATE_AdaptManuInfoIn(&stEnv, (root_ + "/manuinfo.txt").c_str(), dst.c_str()));
    EXPECT_EQ(ReadFile(dst), c.merged);
}

INSTANTIATE_TEST_SUITE_P(Oem, AdaptTable, ::testing::ValuesIn(MergeCases()), CaseName<MergeCase>);

TEST(OemMerge, MatchIdentityKeyOrderAndLimits) {
    struct {
        const char *line;
        int key;
    } cases[] = {
        {"DEVICE_SERIAL_NUMBER:1\n", 0},
        {"MAC_ADDRESS:1\n", 1},
        {"BOARD_SERIAL_NUMBER:1\n", 2},
        {"MAC_ADDRESSX\n", 1},
        {":::\n", -1},
        {"", -1},
        {"BOARD_SERIAL_NUMBE:1\n", -1},
        {" MAC_ADDRESS:1\n", -1},
        {":MAC_ADDRESS", 1},
    };
    for (const auto &c : cases) {
        std::optional<size_t> key = UPDATE_MatchIdentityKey(c.line);
        EXPECT_EQ(key ? static_cast<int>(*key) : -1, c.key) << c.line;
    }
    EXPECT_STREQ(UPDATE_IdentityKey(0), "DEVICE_SERIAL_NUMBER");
    EXPECT_STREQ(UPDATE_IdentityKey(1), "MAC_ADDRESS");
    EXPECT_STREQ(UPDATE_IdentityKey(2), "BOARD_SERIAL_NUMBER");
    EXPECT_EQ(UPDATE_IdentityKey(3), nullptr);
}

TEST(OemShellWord, PlainValuesStayBareOthersAreQuoted) {
    struct {
        const char *value;
        const char *word;
    } cases[] = {
        {"/tmp/oem/manuinfoTmp.txt", "/tmp/oem/manuinfoTmp.txt"},
        {"res_compress.tar.gz", "res_compress.tar.gz"},
        {"oem/*", "'oem/*'"},
        {"a b", "'a b'"},
        {"x;rm -rf /", "'x;rm -rf /'"},
        {"$(id)", "'$(id)'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
    };
    for (const auto &c : cases) {
        char out[64] = {};
        ASSERT_TRUE(UPDATE_ShellWord(c.value, out, sizeof out)) << c.value;
        EXPECT_STREQ(out, c.word);
    }
    char small[4] = {};
    EXPECT_FALSE(UPDATE_ShellWord("/tmp", small, sizeof small));
    EXPECT_FALSE(UPDATE_ShellWord("a b", small, sizeof small));
}

TEST(OemCommands, DeviceCommandTexts) {
    struct {
        const char *tmpl;
        std::vector<const char *> values;
        const char *cmd;
    } cases[] = {
        {UPDATE_OEM_CMD_UNPACK,
         {UPDATE_OEM_DIR, UPDATE_OEM_ARCHIVE, UPDATE_OEM_UNPACK_PATTERN, UPDATE_OEM_UNPACK_PATTERN_DOT,
          "/tmp/custom.AbC123"},
         "mkdir -p /tmp/oem;unzip -o /tmp/custom.zip 'oem/*' './oem/*' -d /tmp/custom.AbC123"},
        {UPDATE_OEM_CMD_REMOVE, {UPDATE_OEM_MANUINFO_TMP}, "rm -rf /tmp/oem/manuinfoTmp.txt"},
        {UPDATE_OEM_CMD_LOAD_MANU, {UPDATE_OEM_MANUINFO_TMP}, "loadtools /tmp/oem/manuinfoTmp.txt ManuInfo"},
        {UPDATE_OEM_CMD_LOAD_CFG, {UPDATE_OEM_CFGINFO}, "loadtools /tmp/oem/cfginfo.txt CfgInfo"},
        {UPDATE_OEM_CMD_LOAD_CFG, {UPDATE_LANG_RECORD}, "loadtools /tmp/cfginfo.txt CfgInfo"},
        {UPDATE_OEM_CMD_STAGE,
         {UPDATE_OEM_DIR, UPDATE_OEM_LOGO, UPDATE_OEM_STAGE_DIR},
         "mv /tmp/oem/bootlogo_non.gz /tmp/"},
        {UPDATE_OEM_CMD_PACK,
         {UPDATE_OEM_DIR, UPDATE_OEM_STAGE_DIR, UPDATE_OEM_RES_PACKED, UPDATE_OEM_RES},
         "cd /tmp/oem;tar zcvf /tmp/res_compress.tar.gz res.zip;cd -"},
        {UPDATE_OEM_CMD_FLASH, {UPDATE_OEM_STAGE_DIR, UPDATE_OEM_LOGO}, "flash_tool w /tmp/bootlogo_non.gz"},
        {UPDATE_OEM_CMD_FLASH, {UPDATE_OEM_STAGE_DIR, UPDATE_OEM_RES_PACKED}, "flash_tool w /tmp/res_compress.tar.gz"},
        {UPDATE_OEM_CMD_ENV_LINE, {UPDATE_OEM_PROC_ENV, "MAC_ADDRESS"}, "cat /proc/env | grep MAC_ADDRESS"},
        {UPDATE_LANG_CMD_REMOVE, {UPDATE_LANG_RECORD}, "rm -f /tmp/cfginfo.txt"},
        {UPDATE_OEM_CMD_LOAD_CFG, {"/tmp/a b;reboot"}, "loadtools '/tmp/a b;reboot' CfgInfo"},
    };
    for (const auto &c : cases) {
        char cmd[UPDATE_CMD_MAX] = {};
        ASSERT_TRUE(UPDATE_BuildOemCmd(cmd, sizeof cmd, c.tmpl, c.values.data(), c.values.size()));
        EXPECT_STREQ(cmd, c.cmd);
    }
}

TEST(OemCommands, CommandThatDoesNotFitIsNotBuilt) {
    std::string path = "/tmp/" + std::string(UPDATE_CMD_MAX - std::strlen("rm -rf /tmp/") - 1, 'a');
    char cmd[UPDATE_CMD_MAX] = {};
    ASSERT_TRUE(UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_REMOVE, {path.c_str()}));
    EXPECT_EQ(std::strlen(cmd), UPDATE_CMD_MAX - 1);
    path += "b";
    EXPECT_FALSE(UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_REMOVE, {path.c_str()}));
    EXPECT_STREQ(cmd, "");
    // Quoting may be what makes it too long.
    std::string quotes(200, '\'');
    EXPECT_FALSE(UPDATE_BuildOemCmd(cmd, sizeof cmd, UPDATE_OEM_CMD_REMOVE, {quotes.c_str()}));
}

TEST(OemPaths, DeviceEnvironmentIsTheFixedPaths) {
    const UPDATE_OEM_ENV_S *env = UPDATE_OemDeviceEnv();
    EXPECT_STREQ(env->pszUnpackDir, "/tmp");
    EXPECT_STREQ(env->pszWorkDir, "/tmp/oem");
    EXPECT_STREQ(env->pszManuInfo, "/tmp/oem/manuinfo.txt");
    EXPECT_STREQ(env->pszManuTmp, "/tmp/oem/manuinfoTmp.txt");
    EXPECT_STREQ(env->pszCfgInfo, "/tmp/oem/cfginfo.txt");
    EXPECT_STREQ(env->pszStageDir, "/tmp");
    EXPECT_STREQ(env->pszProcEnv, "/proc/env");
}

// ---- Effects over a private directory ----

class OemResource : public oemtest::OemFixture {
protected:
    void SetUp() override {
        OemFixture::SetUp();
        unpack_ = root_ + "/unpack";
        work_ = unpack_ + "/oem";
        manuInfo_ = work_ + "/manuinfo.txt";
        manuTmp_ = work_ + "/manuinfoTmp.txt";
        cfgInfo_ = work_ + "/cfginfo.txt";
        stage_ = root_ + "/stage";
        procEnv_ = root_ + "/env";
        mkdir(unpack_.c_str(), 0755);
        mkdir(stage_.c_str(), 0755);
        WriteFile(procEnv_, kEnv);
        env_ = {unpack_.c_str(),  work_.c_str(),  manuInfo_.c_str(), manuTmp_.c_str(),
                cfgInfo_.c_str(), stage_.c_str(), procEnv_.c_str()};
    }
    // A real zip archive of the given files (paths relative to the archive).
    std::string MakeArchive(const std::vector<std::pair<std::string, std::string>> &files) {
        std::string src = root_ + "/src";
        std::string cmd = "rm -rf '" + src + "' && mkdir -p '" + src + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        for (const auto &f : files) {
            std::string path = src + "/" + f.first;
            cmd = "mkdir -p \"$(dirname '" + path + "')\"";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
            WriteFile(path, f.second);
        }
        std::string archive = root_ + "/custom.zip";
        cmd = "cd '" + src + "' && rm -f '" + archive + "' && zip -qr '" + archive + "' .";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return archive;
    }
    int LoadCustom(const std::string &archive) {
        testing::internal::CaptureStdout();
        int ret = UPDATE_LoadCustomIn(&env_, archive.c_str());
        console_ = testing::internal::GetCapturedStdout();
        return ret;
    }
    // Names in a directory, sorted.
    static std::vector<std::string> Entries(const std::string &dir) {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A line with the private staging directory of a load shown as
    // "STAGE/<private>".
    std::string Staged(const std::string &line) const {
        static const std::regex kPrivate("/oemstage\\.[A-Za-z0-9]{6}");
        return std::regex_replace(line, kPrivate, "/<private>");
    }
    std::string Untar(const std::string &tarball) {
        std::string out = root_ + "/untar";
        std::string cmd = "rm -rf '" + out + "' && mkdir '" + out + "' && tar xzf '" + tarball + "' -C '" + out +
                          "' && ls -A '" + out + "' > '" + root_ + "/listing'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return ReadFile(root_ + "/listing");
    }

    std::string unpack_, work_, manuInfo_, manuTmp_, cfgInfo_, stage_, procEnv_, console_;
    UPDATE_OEM_ENV_S env_{};
};

const std::string kManu = "MODEL:NVR8\nDEVICE_SERIAL_NUMBER:OEM\nMAC_ADDRESS:ff\nBOARD_SERIAL_NUMBER:OEM\n";
const std::string kManuMerged =
    "MODEL:NVR8\nDEVICE_SERIAL_NUMBER:D0001\nMAC_ADDRESS:00:11:22:33:44:55\nBOARD_SERIAL_NUMBER:B0001\n";
const std::string kCfg = "@@\r\nOEM_NAME:ACME\r\n$$\r\n";
const std::string kLogo = std::string("\x1f\x8b\x08\x00logo", 8);
const std::string kRes = "PK\x03\x04resources";

TEST_F(OemResource, WholeArchiveReachesTheLoadersInOrder) {
    std::string archive = MakeArchive({{"oem/manuinfo.txt", kManu},
                                       {"oem/cfginfo.txt", kCfg},
                                       {"oem/bootlogo_non.gz", kLogo},
                                       {"oem/res.zip", kRes},
                                       {"busybox", "stray top-level entry"}});
    ASSERT_EQ(LoadCustom(archive), 0);
    std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].line, "loadtools [" + manuTmp_ + "] [ManuInfo]");
    EXPECT_EQ(calls[0].file, kManuMerged);
    EXPECT_EQ(calls[1].line, "loadtools [" + cfgInfo_ + "] [CfgInfo]");
    EXPECT_EQ(calls[1].file, kCfg);
    // What flash_tool writes is staged in a private directory of the load,
    // gone afterwards.
    EXPECT_EQ(Staged(calls[2].line), "flash_tool [w] [" + stage_ + "/<private>/bootlogo_non.gz]");
    EXPECT_EQ(calls[2].file, kLogo);
    EXPECT_EQ(Staged(calls[3].line), "flash_tool [w] [" + stage_ + "/<private>/res_compress.tar.gz]");
    EXPECT_EQ(Entries(stage_), std::vector<std::string>{});
    WriteFile(root_ + "/res_compress.tar.gz", calls[3].file);
    EXPECT_EQ(Untar(root_ + "/res_compress.tar.gz"), "res.zip\n");
    EXPECT_EQ(ReadFile(root_ + "/untar/res.zip"), kRes);
    // The logo was moved out of the work directory; the merged file stays.
    EXPECT_FALSE(Exists(work_ + "/bootlogo_non.gz"));
    EXPECT_EQ(ReadFile(manuTmp_), kManuMerged);
    // Only the "oem" entries are unpacked, and the private directory they
    // were unpacked into is gone: the unpack directory holds "oem" alone.
    EXPECT_FALSE(Exists(unpack_ + "/busybox"));
    EXPECT_EQ(Entries(unpack_), std::vector<std::string>{"oem"});

    std::string log = Log();
    std::string unzip = "]mkdir -p " + work_ + ";unzip -o " + archive + " 'oem/*' './oem/*' -d " + unpack_ + "/custom.";
    size_t at = log.find(unzip);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at + unzip.size() + 6, 3), " .\n");
    EXPECT_NE(log.find("]UPDATE_LoadManuInfo file : " + manuInfo_ + ".\n"), std::string::npos);
    EXPECT_NE(log.find("]loadtools " + manuTmp_ + " ManuInfo\n"), std::string::npos);
    EXPECT_NE(log.find("]loadtools " + cfgInfo_ + " CfgInfo\n"), std::string::npos);
    EXPECT_NE(Staged(log).find("]flash_tool w " + stage_ + "/<private>/bootlogo_non.gz\n"), std::string::npos);
    EXPECT_NE(Staged(log).find("]flash_tool w " + stage_ + "/<private>/res_compress.tar.gz\n"), std::string::npos);
    EXPECT_EQ(log.find("failed"), std::string::npos);
}

struct PieceCase {
    const char *name;
    bool manu, cfg, logo, res;
};

void PrintTo(const PieceCase &c, std::ostream *out) {
    *out << c.name;
}

class OemPieces : public OemResource, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(OemPieces, MissingPiecesAreSkipped) {
    const PieceCase &c = GetParam();
    std::vector<std::pair<std::string, std::string>> files = {{"oem/readme.txt", "x"}};
    std::vector<std::string> expected;
    if (c.manu) {
        files.push_back({"oem/manuinfo.txt", kManu});
        expected.push_back("loadtools [" + manuTmp_ + "] [ManuInfo]");
    }
    if (c.cfg) {
        files.push_back({"oem/cfginfo.txt", kCfg});
        expected.push_back("loadtools [" + cfgInfo_ + "] [CfgInfo]");
    }
    if (c.logo) {
        files.push_back({"oem/bootlogo_non.gz", kLogo});
        expected.push_back("flash_tool [w] [" + stage_ + "/<private>/bootlogo_non.gz]");
    }
    if (c.res) {
        files.push_back({"oem/res.zip", kRes});
        expected.push_back("flash_tool [w] [" + stage_ + "/<private>/res_compress.tar.gz]");
    }
    ASSERT_EQ(LoadCustom(MakeArchive(files)), 0);
    std::vector<std::string> lines;
    for (const Call &call : Calls()) {
        lines.push_back(Staged(call.line));
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Exists(manuTmp_), c.manu);
    EXPECT_EQ(Log().find("failed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Oem, OemPieces,
                         ::testing::Values(PieceCase{"NoManuInfo", false, true, true, true},
                                           PieceCase{"OnlyManuInfo", true, false, false, false},
                                           PieceCase{"NoLogo", true, true, false, true},
                                           PieceCase{"NothingToLoad", false, false, false, false}),
                         CaseName<PieceCase>);

TEST_F(OemResource, FailedUnpackIsTheResultAndNothingIsLoaded) {
    std::string missing = root_ + "/none.zip";
    int ret = LoadCustom(missing);
    EXPECT_GT(ret, 0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_NE(Log().find("]tar file " + missing + " failed.\n"), std::string::npos);
    EXPECT_EQ(console_, "");
}

TEST_F(OemResource, LoaderFailuresAreLoggedOnly) {
    std::string archive = MakeArchive({{"oem/manuinfo.txt", kManu},
                                       {"oem/cfginfo.txt", kCfg},
                                       {"oem/bootlogo_non.gz", kLogo},
                                       {"oem/res.zip", kRes}});
    FailWith("loadtools", 3);
    FailWith("flash_tool", 5);
    ASSERT_EQ(LoadCustom(archive), 0);
    EXPECT_EQ(Calls().size(), 4u);
    std::string log = Log();
    EXPECT_NE(log.find("]UPDATE_LoadManuInfo failed.\n"), std::string::npos);
    EXPECT_NE(log.find("]UPDATE_LoadCfgInfo failed.\n"), std::string::npos);
    EXPECT_NE(log.find("]UPDATE_LoadLogoFile bootlogo_non.gz failed.\n"), std::string::npos);
    EXPECT_NE(log.find("]UPDATE_LoadLogoFile res.zip failed.\n"), std::string::npos);
    EXPECT_EQ(console_.find("failed"), std::string::npos);
}

TEST_F(OemResource, EachLoaderPassesItsProgramsStatusOn) {
    mkdir(work_.c_str(), 0755);
    WriteFile(manuInfo_, kManu);
    WriteFile(cfgInfo_, kCfg);
    WriteFile(work_ + "/bootlogo_non.gz", kLogo);
    WriteFile(work_ + "/res.zip", kRes);
    FailWith("loadtools", 7);
    FailWith("flash_tool", 9);
    EXPECT_EQ(UPDATE_LoadManuInfoIn(&env_, manuInfo_.c_str()), 7);
    EXPECT_EQ(UPDATE_LoadCfgInfo(cfgInfo_.c_str()), 7);
    EXPECT_EQ(UPDATE_LoadLogoFileIn(&env_, "bootlogo_non.gz"), 9);
    EXPECT_EQ(UPDATE_LoadResFileIn(&env_, "res.zip"), 9);
    // Missing pieces succeed without running anything.
    size_t ran = Calls().size();
    EXPECT_EQ(UPDATE_LoadManuInfoIn(&env_, (work_ + "/none.txt").c_str()), 0);
    EXPECT_EQ(UPDATE_LoadCfgInfo((work_ + "/none.txt").c_str()), 0);
    EXPECT_EQ(UPDATE_LoadLogoFileIn(&env_, "none.gz"), 0);
    EXPECT_EQ(UPDATE_LoadResFileIn(&env_, "none.zip"), 0);
    EXPECT_EQ(Calls().size(), ran);
}

TEST_F(OemResource, AdaptFailuresAreReportedOnBothChannels) {
    std::string missing = root_ + "/none.txt";
    std::string dst = root_ + "/merged.txt";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_AdaptManuInfoIn(&env_, missing.c_str(), dst.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read MaunInfoFile: " + missing + " failed\n");
    EXPECT_NE(Log().find("]Read MaunInfoFile: " + missing + " failed\n"), std::string::npos);
    EXPECT_FALSE(Exists(dst));

    std::string src = root_ + "/src.txt";
    WriteFile(src, kManu);
    std::string badDst = root_ + "/no/such/dir/merged.txt";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_AdaptManuInfoIn(&env_, src.c_str(), badDst.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write MaunInfoFile: " + badDst + " failed\n");
}

TEST_F(OemResource, MergedFileIsRebuiltFromScratch) {
    std::string src = root_ + "/manuinfo.txt";
    std::string dst = root_ + "/merged.txt";
    WriteFile(src, "MAC_ADDRESS:aa\n");
    WriteFile(dst, std::string(4096, 'z'), 0444);
    ASSERT_TRUE(UPDATE_AdaptManuInfoIn(&env_, src.c_str(), dst.c_str()));
    EXPECT_EQ(ReadFile(dst), "MAC_ADDRESS:00:11:22:33:44:55\n");
    struct stat st {};
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST_F(OemResource, ManuInfoMergeFailureStopsItsLoad) {
    mkdir(work_.c_str(), 0755);
    // Larger than any manufacturing record: never read whole.
    WriteFile(manuInfo_, std::string(UPDATE_MANU_FILE_MAX + 1, 'm'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_LoadManuInfoIn(&env_, manuInfo_.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read MaunInfoFile: " + manuInfo_ + " failed\n");
    EXPECT_NE(Log().find("]UPDATE_AdaptManuInfo file failed: " + manuInfo_ + ".\n"), std::string::npos);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(OemResource, PieceThatIsNoRegularFileIsRefused) {
    mkdir(work_.c_str(), 0755);
    mkdir(manuInfo_.c_str(), 0755);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_LoadManuInfoIn(&env_, manuInfo_.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), manuInfo_ + " is not a regular file: refused\n");
    EXPECT_TRUE(Calls().empty());
}

TEST_F(OemResource, ShellTextInValuesStaysOneArgument) {
    // Run from the test's directory, so that an injected command would leave
    // "pwned" where the test looks for it.
    char cwd[4096] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    std::string cfg = root_ + "/cfg; touch pwned #'$(touch pwned)";
    WriteFile(cfg, kCfg);
    int cfgRet = UPDATE_LoadCfgInfo(cfg.c_str());
    mkdir(work_.c_str(), 0755);
    std::string logo = "logo $(touch pwned);touch pwned.gz";
    WriteFile(work_ + "/" + logo, kLogo);
    int logoRet = UPDATE_LoadLogoFileIn(&env_, logo.c_str());
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(cfgRet, 0);
    EXPECT_EQ(logoRet, 0);
    std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].line, "loadtools [" + cfg + "] [CfgInfo]");
    EXPECT_EQ(calls[0].file, kCfg);
    EXPECT_EQ(calls[1].line, "flash_tool [w] [" + stage_ + "/" + logo + "]");
    EXPECT_EQ(calls[1].file, kLogo);
    EXPECT_FALSE(Exists(root_ + "/pwned"));
}

}  // namespace
