#include "oem/language_cfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oem/oem_paths.h"
#include "oem_test_support.h"

namespace {

using oemtest::Exists;
using oemtest::ReadFile;
using oemtest::WriteFile;

TEST(LanguageTable, FilledRowsInTableOrder) {
    const std::vector<std::pair<uint32_t, const char *>> rows = {
        {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"},  {3, "JA"},     {4, "KO"},  {5, "FR"},  {6, "ES"},  {7, "RU"},
        {8, "DE"},  {9, "FA"},  {10, "PL"},    {11, "ID"},    {12, "TH"}, {13, "PT"}, {14, "AR"}, {15, "IW"},
        {16, "IT"}, {17, "EL"}, {18, "CS"},    {19, "TR"},    {20, "DA"}, {21, "NO"}, {22, "RO"}, {23, "DU"},
        {24, "SK"}, {25, "HU"}, {26, "BUL"},   {27, "CRO"},   {28, "LV"}, {29, "UK"}, {31, "VN"}, {30, "SER"},
        {32, "UZ"}, {33, "KK"}, {34, "ES_MX"}, {35, "PT_BR"}, {37, "SV"}, {36, "FI"},
    };
    ASSERT_EQ(rows.size(), 38u);
    for (size_t i = 0; i < UPDATE_LANG_TABLE_ROWS; ++i) {
        const LANGUAGE_INFO_S &row = g_astLanguageInfo[i];
        if (i < rows.size()) {
            EXPECT_EQ(row.ulCode, rows[i].first) << i;
            EXPECT_STREQ(row.szName, rows[i].second) << i;
            EXPECT_STREQ(UPDATE_GetLangName(static_cast<uint8_t>(rows[i].first)), rows[i].second);
        } else {
            EXPECT_EQ(row.ulCode, 0u) << i;
            EXPECT_EQ(std::memcmp(row.szName, std::string(UPDATE_LANG_NAME_SIZE, '\0').data(), UPDATE_LANG_NAME_SIZE),
                      0);
        }
    }
}

TEST(LanguageTable, CodesWithoutRowHaveNoName) {
    for (unsigned code : {38u, 64u, 127u, 128u, 255u}) {
        EXPECT_STREQ(UPDATE_GetLangName(static_cast<uint8_t>(code)), "") << code;
    }
}

TEST(LanguageSet, ParseNumList) {
    struct {
        const char *text;
        size_t max;
        std::vector<uint32_t> values;
    } cases[] = {
        {"4294967295,15", 4, {4294967295u, 15, 0, 0}},
        {"1,2,3,4,5,6", 4, {1, 2, 3, 4}},
        {"7", 4, {7, 0, 0, 0}},
        {",,5,,6,", 4, {5, 6, 0, 0}},
        {" 12, 13x,abc,9", 4, {12, 13, 0, 9}},
        {"4294967296,-1,+3", 4, {4294967295u, 4294967295u, 3, 0}},
        {"1,2,3", 2, {1, 2, 0, 0}},
        {"", 4, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        uint32_t values[4] = {};
        UPDATE_ParseNumList(text.data(), c.max, values);
        EXPECT_EQ(std::vector<uint32_t>(values, values + 4), c.values) << c.text;
    }
    uint32_t untouched[4] = {9, 9, 9, 9};
    UPDATE_ParseNumList(nullptr, 4, untouched);
    EXPECT_EQ(untouched[0], 9u);
    char text[] = "1";
    UPDATE_ParseNumList(text, 4, nullptr);  // no target: nothing happens
}

TEST(LanguageSet, ParseU32LikeThe32BitLibrary) {
    EXPECT_EQ(UPDATE_ParseU32("35"), 35u);
    EXPECT_EQ(UPDATE_ParseU32("  \t257abc"), 257u);
    EXPECT_EQ(UPDATE_ParseU32("99999999999"), 4294967295u);
    EXPECT_EQ(UPDATE_ParseU32("-5"), 4294967291u);
    EXPECT_EQ(UPDATE_ParseU32("x1"), 0u);
}

TEST(LanguageSet, IsAllZeroAndMembership) {
    const uint32_t empty[4] = {};
    const uint32_t set[4] = {0x80000001u, 0x1u, 0x0u, 0x80000000u};
    EXPECT_TRUE(UPDATE_IsAllZero(empty, 4));
    EXPECT_FALSE(UPDATE_IsAllZero(set, 4));
    EXPECT_TRUE(UPDATE_IsAllZero(set + 2, 1));
    struct {
        unsigned code;
        bool in;
    } cases[] = {{0, true},   {1, false},  {31, true},   {32, true},   {33, false},
                 {64, false}, {127, true}, {128, false}, {200, false}, {255, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(UPDATE_IsLangSupported(set, static_cast<uint8_t>(c.code)), c.in) << c.code;
    }
    const uint32_t full[4] = {~0u, ~0u, ~0u, ~0u};
    EXPECT_FALSE(UPDATE_IsLangSupported(full, 128));
}

TEST(LanguageRecord, FiveLinesWithCarriageReturns) {
    const uint32_t set[4] = {7, 0, 0, 0};
    EXPECT_EQ(UPDATE_FormatLanguageRecord(1, set),
              "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:7,0,0,0\r\n$$\r\n");
    const uint32_t wide[4] = {0xffffffffu, 0xabcdef01u, 0x10u, 0xffffffffu};
    EXPECT_EQ(UPDATE_FormatLanguageRecord(34, wide),
              "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ES_MX\r\n"
              "SUPPORT_LANGUAGE:ffffffff,abcdef01,10,ffffffff\r\n$$\r\n");
}

// ---- Over capability files written by the test ----

struct XmlCase {
    const char *name;
    const char *xml;      // null: no capability file
    int loaderStatus;     // exit status of the stand-in loadtools
    std::string console;  // what the operator sees (%s = the file's path, %r = the record's)
    std::string record;   // what loadtools got; empty: not run
};

void PrintTo(const XmlCase &c, std::ostream *out) {
    *out << c.name;
}

std::string Cap(const char *support, const char *current) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n";
    if (support != nullptr) {
        xml += std::string("  <Custom><ACustomCfg Model=\"NVR\" ") + support + "/></Custom>\n";
    }
    if (current != nullptr) {
        xml += std::string("  <Language><CurLanguage>") + current + "</CurLanguage></Language>\n";
    }
    return xml + "</DevCap>\n";
}

std::string Record(const char *name, const char *words) {
    return std::string("@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:") + name + "\r\nSUPPORT_LANGUAGE:" + words +
           "\r\n$$\r\n";
}

const std::string kCap35 = Cap("SupportLanguage=\"4294967295,15\"", "35");
const std::string kCap6 = Cap("SupportLanguage=\"3,5,7,9,11,13\"", "0");
const std::string kCap1 = Cap("SupportLanguage=\"6\"", "2");
const std::string kCap257 = Cap("SupportLanguage=\"2\"", "257");
const std::string kCapOut = Cap("SupportLanguage=\"3\"", "5");
const std::string kCapNoCur = Cap("SupportLanguage=\"3\"", nullptr);
const std::string kCapNothing = Cap(nullptr, nullptr);
const std::string kCapNoAttr = Cap("Other=\"1\"", "0");
const std::string kCapNoCustom = Cap(nullptr, "1");
const std::string kCapUnnamed = Cap("SupportLanguage=\"0,256\"", "40");
const std::string kCapNested =
    "<a><b><c><CurLanguage> 8 </CurLanguage></c></b><ACustomCfg SupportLanguage=\" 256 \"/>"
    "<ACustomCfg SupportLanguage=\"1\"/></a>";

std::vector<XmlCase> XmlCases() {
    return {
        {"AllWordsAndPtBr", kCap35.c_str(), 0, "Get xml language default:35, support:4294967295,15,0,0.\n",
         Record("PT_BR", "ffffffff,f,0,0")},
        {"SixNumbersKeepFour", kCap6.c_str(), 0, "Get xml language default:0, support:3,5,7,9.\n",
         Record("ZH", "3,5,7,9")},
        {"OneNumber", kCap1.c_str(), 0, "Get xml language default:2, support:6,0,0,0.\n", Record("ZH_TW", "6,0,0,0")},
        {"CodeReducedToLowByte", kCap257.c_str(), 0, "Get xml language default:1, support:2,0,0,0.\n",
         Record("EN", "2,0,0,0")},
        {"FirstElementsAnywhere", kCapNested.c_str(), 0, "Get xml language default:8, support:256,0,0,0.\n",
         Record("DE", "100,0,0,0")},
        {"CodeWithoutName", kCapUnnamed.c_str(), 0, "Get xml language default:40, support:0,256,0,0.\n",
         Record("", "0,100,0,0")},
        {"DefaultOutsideSet", kCapOut.c_str(), 0, "Default language(5) is not in support language(3/0/0/0).\n", ""},
        {"NoCurrentLanguage", kCapNoCur.c_str(), 0,
         "Current language node is NULL.\nDefault language(255) is not in support language(3/0/0/0).\n", ""},
        {"NoAttributeEmptySet", kCapNoAttr.c_str(), 0, "Default language(0) is not in support language(0/0/0/0).\n",
         ""},
        {"NoCustomNode", kCapNoCustom.c_str(), 0,
         "A custom node is NULL.\nDefault language(1) is not in support language(0/0/0/0).\n", ""},
        {"NeitherNode", kCapNothing.c_str(), 0,
         "A custom node is NULL.\nCurrent language node is NULL.\nDefault and support language are inexistence.\n", ""},
        {"NoFile", nullptr, 0, "%s inexistence\n", ""},
        {"MalformedMismatchedTag", "<DevCap><ACustomCfg SupportLanguage=\"3\"></DevCap>", 0, "XmlNode is NULL.\n", ""},
        {"MalformedUnterminatedQuote", "<DevCap><ACustomCfg SupportLanguage=\"3/></DevCap>", 0, "XmlNode is NULL.\n",
         ""},
        {"MalformedSecondRoot", "<DevCap></DevCap><CurLanguage>1</CurLanguage>", 0, "XmlNode is NULL.\n", ""},
        {"MalformedEntity", "<DevCap><CurLanguage>&one;</CurLanguage></DevCap>", 0, "XmlNode is NULL.\n", ""},
        {"NotXml", "SupportLanguage=3\nCurLanguage=1\n", 0, "XmlNode is NULL.\n", ""},
        {"EmptyFile", "", 0, "XmlNode is NULL.\n", ""},
        // The library reads a document cut after its last complete element.
        {"CutDocumentStillRead", "<DevCap><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>1</CurLanguage>", 0,
         "Get xml language default:1, support:2,0,0,0.\n", Record("EN", "2,0,0,0")},
        {"LoaderFailure", kCap1.c_str(), 4, "Get xml language default:2, support:6,0,0,0.\nFailed to load %r, 4.\n",
         Record("ZH_TW", "6,0,0,0")},
    };
}

std::string Expand(std::string text, const std::string &xml, const std::string &record) {
    for (size_t at; (at = text.find("%s")) != std::string::npos;) {
        text.replace(at, 2, xml);
    }
    for (size_t at; (at = text.find("%r")) != std::string::npos;) {
        text.replace(at, 2, record);
    }
    return text;
}

class LanguageCfg : public oemtest::OemFixture, public ::testing::WithParamInterface<XmlCase> {};

TEST_P(LanguageCfg, RecordConsoleAndCleanUp) {
    const XmlCase &c = GetParam();
    std::string xml = root_ + "/devcap.xml";
    std::string record = root_ + "/cfginfo.txt";
    if (c.xml != nullptr) {
        WriteFile(xml, c.xml);
    }
    if (c.loaderStatus != 0) {
        FailWith("loadtools", c.loaderStatus);
    }
    testing::internal::CaptureStdout();
    UPDATE_LoadLanguageCfgWith(xml.c_str(), record.c_str());
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, Expand(c.console, xml, record));

    std::vector<oemtest::Call> calls = Calls();
    if (c.record.empty()) {
        EXPECT_TRUE(calls.empty());
    } else {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].line, "loadtools [" + record + "] [CfgInfo]");
        EXPECT_EQ(calls[0].file, c.record);
    }
    EXPECT_FALSE(Exists(record));
    // Every console line is also a log record.
    std::string log = Log();
    for (const std::string &line : oemtest::Lines(console)) {
        EXPECT_NE(log.find("]" + line), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Oem, LanguageCfg, ::testing::ValuesIn(XmlCases()),
                         [](const ::testing::TestParamInfo<XmlCase> &param) { return param.param.name; });

class LanguageXml : public oemtest::OemFixture {};

TEST_F(LanguageXml, OutputsFilledOnlyOnSuccess) {
    std::string xml = root_ + "/devcap.xml";
    uint32_t set[4] = {1, 2, 3, 4};
    uint8_t code = 77;
    WriteFile(xml, kCapOut);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_GetXmlLanguageFrom(xml.c_str(), set, &code));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(set[0], 1u);
    EXPECT_EQ(set[3], 4u);
    EXPECT_EQ(code, 77);
    WriteFile(xml, kCap35);
    EXPECT_TRUE(UPDATE_GetXmlLanguageFrom(xml.c_str(), set, &code));
    EXPECT_EQ(std::vector<uint32_t>(set, set + 4), (std::vector<uint32_t>{4294967295u, 15, 0, 0}));
    EXPECT_EQ(code, 35);
}

TEST_F(LanguageXml, UnreadableFileAndUnwritableRecord) {
    std::string dir = root_ + "/devcap.xml";
    mkdir(dir.c_str(), 0755);  // exists, but no document can be read from it
    uint32_t set[4] = {};
    uint8_t code = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UPDATE_GetXmlLanguageFrom(dir.c_str(), set, &code));
    // Opening a directory for reading works; reading a document from it does not.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XmlNode is NULL.\n");

    std::string xml = root_ + "/cap.xml";
    WriteFile(xml, kCap1);
    std::string record = root_ + "/missing/cfginfo.txt";
    testing::internal::CaptureStdout();
    UPDATE_LoadLanguageCfgWith(xml.c_str(), record.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Get xml language default:2, support:6,0,0,0.\nFailed to open " + record + ".\n");
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
