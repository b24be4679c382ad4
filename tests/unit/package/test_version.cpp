#include "common/text.h"
#include "package/version.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/log.h"
#include "test_files.h"

namespace {

// Runs a call with the console captured; returns what it printed.
template <typename F>
std::string Console(F &&call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

TEST(VerParse, ShapesOfVersionTexts) {
    struct Case {
        const char *text;
        int valid;
        const char *type;
        const char *value;
        int c;
        int form;
    } cases[] = {
        {"A1001P01", 1, "10000", "101010000", 0, VER_FORM_SHORT},
        {"B1001P01", 1, "10000", "401010000", 0, VER_FORM_SHORT},
        {"A10001P01", 1, "100000", "101010000", 0, VER_FORM_LONG},
        {"A1001C12301", 1, "10123", "101000001", 1, VER_FORM_SHORT},
        {"A1001L03C12301", 1, "10123", "101000301", 0, VER_FORM_SHORT},
        {"A1001P02L03", 1, "10000", "101020300", 0, VER_FORM_SHORT},
        {"A1001P02C45678", 1, "10456", "101020078", 1, VER_FORM_SHORT},
        {"A10001C12345", 1, "100123", "101000045", 1, VER_FORM_LONG},
        {"A1001", 1, "10000", "101000000", 0, VER_FORM_SHORT},
        {"T9999P99", 1, "99000", "299990000", 0, VER_FORM_SHORT},
        {"R1234", 1, "12000", "434000000", 0, VER_FORM_SHORT},
        {"D12", 1, "12000", "0", 0, VER_FORM_SHORT},        // the NUL at position 3 ends Value
        {"A1001C", 1, "10", "1010000", 1, VER_FORM_SHORT},  // NULs copied from beyond the end
        {"A123456", 0, nullptr, nullptr, 0, 0},
        {"Z1001P01", 0, nullptr, nullptr, 0, 0},
        {"A1001X01", 0, nullptr, nullptr, 0, 0},
        {"A1001P01X", 0, nullptr, nullptr, 0, 0},
        {"A1001L01P02", 0, nullptr, nullptr, 0, 0},
        {"", 0, nullptr, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char value[VER_VALUE_SIZE];
        char type[VER_TYPE_SIZE];
        int flag = -1;
        int form = -1;
        ASSERT_EQ(VER_ParseVersion(c.text, value, type, &flag, &form), c.valid == 1);
        if (c.valid) {
            EXPECT_STREQ(type, c.type);
            EXPECT_STREQ(value, c.value);
            EXPECT_EQ(flag, c.c);
            EXPECT_EQ(form, c.form);
        }
    }
}

TEST(VerCompare, PairsOfVersions) {
    struct Case {
        const char *img;
        const char *board;
        int result;
    } cases[] = {
        {"A1001P02", "A1001P01", 1},
        {"A1001P02", "B1001P01", -1},
        {"A10001P01", "A1001P01", 0},
        {"A1001C12301", "A1001", -1},
        {"A1001P02", "A1001C12301", 1},
        {"A1001P01", "A1001C12301", 1},  // the board's C part is not compared
        {"A1001P00", "A1001C12301", 0},
        {"A1001P01", "A1001P02", -1},
        {"A1001P01", "A1001P01", 0},
        {"A1001P01L02", "A1001P01L01", 1},
        {"A1001C12302", "A1001C12301", 1},
        {"A2001P01", "A1001P09", -1},  // another product Type is never newer
        {"A10001P02", "A10001P01", 1},
        {"B1001P01", "A1001P09", 1},  // class letter first: B (4) above A (1)
        {"A123456", "A1001P01", 0},
        {"A1001P01", "A123456", 0},
        {"anythingT", "A1001P01", 1},
        {"A1001P09", "oldT", 1},
        {"", "A1001", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.img) + " vs " + c.board);
        Console([&] { EXPECT_EQ(VER_Compare(c.img, c.board), c.result); });
    }
    EXPECT_EQ(VER_Compare(nullptr, "A1001"), -1);
    EXPECT_EQ(VER_Compare("A1001", nullptr), -1);
}

TEST(VerCompare, MessagesOnConsole) {
    EXPECT_EQ(Console([] { (void)VER_Compare("A1001P02", "A1001P01"); }),
              "Image version A1001P02 (Type 10000, Value 101020000, C 0), Board version A1001P01 (Type 10000, Value "
              "101010000, C 0)\n");
    EXPECT_EQ(Console([] { (void)VER_Compare("A123456", "A1001P01"); }), "Invalid img version A123456\n");
    EXPECT_EQ(Console([] { (void)VER_Compare("A1001P01", "A12345X"); }), "Invalid board version A12345X\n");
    EXPECT_EQ(Console([] { (void)VER_Compare("xT", "A123456"); }), "");
}

void FillList(char (&list)[PACKET_COMPAT_LIST_SIZE], const std::string &text) {
    std::memset(list, 0, sizeof list);
    std::memcpy(list, text.data(), std::min(text.size(), sizeof list));
}

TEST(BoardCompat, ListLimitsAndMatching) {
    std::string names64;
    for (int i = 1; i <= 65; ++i) {
        names64 += "BOARD" + std::to_string(i) + (i < 65 ? "$" : "");
    }
    struct Case {
        std::string list;
        const char *board;
        int result;
    } cases[] = {
        {"NVR1$NVR8$NVR9", "NVR8", 0},
        {"NVR1$NVR9", "NVR8", -1},
        {names64, "BOARD64", 0},
        {names64, "BOARD65", -1},  // names after the 64th are never examined
        {"ABCDEFGHIJKLMNOPQRSxyz", "ABCDEFGHIJKLMNOPQRSTU", 0},
        {"ABCDEFGHIJKLMNOPQRXyz", "ABCDEFGHIJKLMNOPQRSTU", -1},
        {"NVR1$NVR9", "Unknown", -1},
        {"NVR1$Unknown", "Unknown", 0},
        {"NVR8", "NVR", -1},
        {"", "NVR8", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        char list[PACKET_COMPAT_LIST_SIZE];
        FillList(list, c.list);
        std::string out = Console([&] { EXPECT_EQ(UPDATE_CheckBoardCompat(list, c.board), c.result == 0); });
        EXPECT_EQ(out, c.result == 0 ? "" : "Board type is not compatible.\n");
    }
}

// A list that fills its field without a NUL ends at the field's end.
TEST(BoardCompat, UnterminatedListStaysInsideItsField) {
    struct {
        char list[PACKET_COMPAT_LIST_SIZE];
        char after[16];
    } rec;
    std::memset(rec.list, 'N', sizeof rec.list);
    std::memcpy(rec.after, "AFTERWARDS_TEXT", 16);
    rec.list[sizeof rec.list - 5] = '$';  // last name "NNNN" runs to the end
    EXPECT_EQ(Console([&] { EXPECT_TRUE(UPDATE_CheckBoardCompat(rec.list, "NNNN")); }), "");
    std::memset(rec.list, 'N', sizeof rec.list);
    Console([&] { EXPECT_TRUE(UPDATE_CheckBoardCompat(rec.list, "NNNNNNNNNNNNNNNNNNNNAFTER")); });
    EXPECT_STREQ(rec.after, "AFTERWARDS_TEXT");
}

// The five outputs of the version file reader, with their starting texts.
struct VersionOut {
    char pub[VERSION_TEXT_SIZE];
    char newVersion[VERSION_TEXT_SIZE];
    char inn[VERSION_TEXT_SIZE];
    char date[BUILD_TEXT_SIZE];
    char time[BUILD_TEXT_SIZE];

    VersionOut(const char *text, const char *dateText, const char *timeText) {
        UPDATE_CopyText(pub, text);
        UPDATE_CopyText(newVersion, text);
        UPDATE_CopyText(inn, text);
        UPDATE_CopyText(date, dateText);
        UPDATE_CopyText(time, timeText);
    }
    bool Read(const std::string &path) {
        return UPDATE_ReadVersionFile(path.c_str(), pub, newVersion, inn, date, time);
    }
};

class VersionFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.Valid()); }
    void Write(const std::string &text) { TEST_WriteFile(path_, text); }
    TEST_TempDir dir_;
    std::string path_ = dir_.File(".version");
};

TEST_F(VersionFileTest, LinesAndTheirAbsence) {
    const std::string all = "PUB:A1001P05 trailing\nNEW:N2\nINN:INNER7\nBUILD:2019-08-20 12:30:45\n";
    struct Case {
        std::string text;
        const char *pub;
        const char *newVersion;
        const char *inn;
        const char *date;
        const char *time;
    } cases[] = {
        {all, "A1001P05", "N2", "INNER7", "2019-08-20", "12:30:45"},
        {"NEW:N2\nINN:INNER7\nBUILD:2019-08-20 12:30:45\n", "keep", "N2", "INNER7", "2019-08-20", "12:30:45"},
        {"PUB:P\nINN:I\n", "P", "keep", "I", "d", "t"},
        {"PUB:P\nNEW:N\nBUILD:2020-01-02\n", "P", "N", "keep", "2020-01-02", "t"},
        {"PUB:first\nother line\n PUB:indented\nPUB:second\n", "second", "keep", "keep", "d", "t"},
        {"PUB:\nINN:   spaced\tword\n", "keep", "keep", "spaced", "d", "t"},
        {"BUILD:2019-08-20-and-more 12:30:45.123456\n", "keep", "keep", "keep", "2019-08-20", "12:30:45.1"},
        {"", "keep", "keep", "keep", "d", "t"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Write(c.text);
        VersionOut out("keep", "d", "t");
        ASSERT_TRUE(out.Read(path_));
        EXPECT_STREQ(out.pub, c.pub);
        EXPECT_STREQ(out.newVersion, c.newVersion);
        EXPECT_STREQ(out.inn, c.inn);
        EXPECT_STREQ(out.date, c.date);
        EXPECT_STREQ(out.time, c.time);
    }
}

// Lines are read in pieces of 127 characters: a value is cut at the piece's
// end, and a piece that starts with a key counts as a line of its own.
TEST_F(VersionFileTest, LongLinesAreReadInPieces) {
    std::string longWord(200, 'v');
    std::string filler(122, 'x');  // "other" and these fill one piece
    Write("PUB:" + longWord + "\nother" + filler + "INN:tail\n");
    VersionOut out("", "", "");
    ASSERT_TRUE(out.Read(path_));
    EXPECT_EQ(std::string(out.pub), std::string(123, 'v'));
    EXPECT_STREQ(out.inn, "tail");
}

TEST_F(VersionFileTest, MissingFileGivesUnknown) {
    VersionOut out("x", "d", "t");
    std::string console = Console([&] { EXPECT_FALSE(out.Read(path_ + ".none")); });
    EXPECT_EQ(console, "open version file error\n");
    EXPECT_STREQ(out.pub, "Unknown");
    EXPECT_STREQ(out.newVersion, "Unknown");
    EXPECT_STREQ(out.inn, "Unknown");
    EXPECT_STREQ(out.date, "d");
    EXPECT_STREQ(out.time, "t");
}

TEST(BuildDate, SuffixOfTheDate) {
    struct Case {
        const char *date;
        const char *version;
        const char *expect;
    } cases[] = {
        {"2019-08-20", "N1", "N1.190820"},
        {"", "N1", "N1.000000"},
        {"1999-1-2", "V", "V.990102"},
        {"2024-12", "V", "V.241200"},
        {"garbage", "Unknown", "Unknown.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date);
        char version[VERSION_TEXT_SIZE];
        UPDATE_CopyText(version, c.version);
        char suffix[BUILD_SUFFIX_SIZE];
        UPDATE_FormatBuildDate(c.date, suffix, version);
        EXPECT_STREQ(version, c.expect);
    }
    char full[VERSION_TEXT_SIZE];
    std::memset(full, 'a', sizeof full - 1);
    full[sizeof full - 1] = '\0';
    char suffix[BUILD_SUFFIX_SIZE];
    UPDATE_FormatBuildDate("2019-08-20", suffix, full);
    EXPECT_EQ(std::strlen(full), 128u);
    EXPECT_STREQ(suffix, ".190820");
}

TEST(FirstLine, OutputOfACommand) {
    struct Case {
        const char *cmd;
        int result;
        const char *line;
    } cases[] = {
        {"printf 'NVR8\\nsecond\\n'", 0, "NVR8"},
        {"printf 'no-newline'", 0, "no-newline"},
        {"true", -1, "Unknown"},
        {"printf '\\n'", -1, "Unknown"},
        {"exit 3", -1, "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        char line[BOARD_TEXT_SIZE] = "before";
        EXPECT_EQ(UPDATE_ReadFirstLine(c.cmd, line), c.result == 0);
        EXPECT_STREQ(line, c.line);
    }
    char line[BOARD_TEXT_SIZE];
    EXPECT_TRUE(UPDATE_ReadFirstLine("printf '%0300d\\n' 7", line));
    EXPECT_EQ(std::strlen(line), BOARD_TEXT_SIZE - 1);
}

TEST(CrcToken, SignedDecimalText) {
    struct Case {
        const char *text;
        uint32_t crc;
    } cases[] = {
        {"-1", 0xFFFFFFFFu},
        {"12345", 12345u},
        {"  +77xyz", 77u},
        {"-2147483648", 0x80000000u},
        {"4294967295", 2147483647u},  // written unsigned: saturates, never matches
        {"-99999999999999999999", 0x80000000u},
        {"abc", 0u},
        {"", 0u},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_ParseCrcToken(c.text), c.crc) << c.text;
    }
}

class CheckVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Valid());
        ASSERT_TRUE(UPDATE_OpenLog(log_.c_str()));
        UPDATE_CopyText(device_.szPub, "A1001P05");
        UPDATE_CopyText(device_.szNew, "N5");
        UPDATE_CopyText(device_.szInn, "INN5");
        UPDATE_CopyText(device_.szBoardType, "NVR8");
    }
    void TearDown() override { UPDATE_CloseLog(); }
    int Check(int force, const std::string &head, const std::string &list, uint32_t *crc) {
        std::memset(head_, 0, sizeof head_);
        std::memcpy(head_, head.data(), std::min(head.size(), sizeof head_));
        FillList(list_, list);
        int result = 0;
        console_ = Console([&] { result = UPDATE_CheckVersionOf(&device_, force, head_, list_, crc, &versions_); });
        return result;
    }
    TEST_TempDir dir_;
    UPDATE_VERSIONS_S versions_{};
    std::string log_ = dir_.File("update.log");
    UPDATE_DEVICE_VERSION_S device_{};
    char head_[PACKET_HEAD_TEXT_SIZE];
    char list_[PACKET_COMPAT_LIST_SIZE];
    std::string console_;
};

TEST_F(CheckVersionTest, BoardAndVersionDecisions) {
    struct Case {
        const char *head;
        const char *list;
        const char *console;
        int force;
        int result;
    } cases[] = {
        {"I6$x$A1001P06$-1", "NVR1$NVR8", "Image version A1001P06", 0, 0},
        {"I4$x$A1001P04$-1", "NVR8", "Local version bigger than or equal as update version, not need update!\n", 0, -2},
        {"I5$x$A1001P05$-1", "NVR8", "Local version bigger than or equal as update version, not need update!\n", 0, -2},
        {"I4$x$A1001P04$-1", "NVR8", "", 1, 0},
        {"I9$x$A1001P09$-1", "NVR1$NVR9", "Board type is not compatible.\n", 1, -3},
        {"I9$x$A1001P09$-1", "NVR1", "Board type is not compatible.\n", 0, -3},
        {"I6$x$bad$-1", "NVR8", "Invalid img version bad\n", 0, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        uint32_t crc = 0;
        EXPECT_EQ(Check(c.force, c.head, c.list, &crc), c.result);
        EXPECT_NE(console_.find(c.console), std::string::npos) << console_;
        if (c.console[0] == '\0') {
            EXPECT_EQ(console_, "");
        }
        EXPECT_EQ(crc, 0xFFFFFFFFu);
    }
}

TEST_F(CheckVersionTest, RecordTokensAndHeldTexts) {
    uint32_t crc = 0x5A5A5A5Au;
    ASSERT_EQ(Check(0, "INNER$unused$A1001P07$123456789$extra$more", "NVR8", &crc), 0);
    EXPECT_EQ(crc, 123456789u);
    EXPECT_STREQ(versions_.szLocalPubVersion, "A1001P05");
    EXPECT_STREQ(versions_.szLocalNewVersion, "N5");
    EXPECT_STREQ(versions_.szLocalInnerVersion, "INN5");
    EXPECT_STREQ(versions_.szImagePubVersion, "A1001P07");
    // Every '$' of both buffers became a NUL.
    EXPECT_EQ(std::memchr(head_, '$', sizeof head_), nullptr);
    EXPECT_STREQ(head_, "INNER");
    EXPECT_STREQ(head_ + 6, "unused");
    std::string log = TEST_ReadFile(log_);
    EXPECT_NE(log.find("crcSum:123456789, *puCrcNum:123456789\n"), std::string::npos);
    EXPECT_NE(log.find("Get compatible board type: NVR8, pszBoardType: NVR8\n"), std::string::npos);
    EXPECT_NE(log.find("BoardType:NVR8, \nLocal InnerVersion: INN5, \nImage InnerVersion: INNER, \nLocal PubVersion: "
                       "A1001P05, \nImage PubVersion: A1001P07\n"),
              std::string::npos);

    // Without a fourth token the expected CRC is left alone and not logged.
    crc = 0x5A5A5A5Au;
    UPDATE_CloseLog();
    ASSERT_TRUE(UPDATE_OpenLog(log_.c_str()));
    std::ofstream(log_, std::ios::trunc).close();
    ASSERT_EQ(Check(1, "INNER$$A1001P07", "NVR8", &crc), 0);
    EXPECT_EQ(crc, 0x5A5A5A5Au);
    EXPECT_EQ(TEST_ReadFile(log_).find("crcSum"), std::string::npos);
    EXPECT_STREQ(versions_.szImagePubVersion, "A1001P07");

    // An empty fourth token is a CRC of 0.
    ASSERT_EQ(Check(1, "INNER$$A1001P07$", "NVR8", &crc), 0);
    EXPECT_EQ(crc, 0u);
}

// A record that fills all 256 bytes without a NUL: its last token ends at the
// field's end and nothing behind the field is read or changed.
TEST_F(CheckVersionTest, UnterminatedRecordStaysInsideItsField) {
    std::string head = "I$u$A1001P09$" + std::string(PACKET_HEAD_TEXT_SIZE - 13, '7');
    ASSERT_EQ(head.size(), PACKET_HEAD_TEXT_SIZE);
    uint32_t crc = 0;
    ASSERT_EQ(Check(0, head, "NVR8", &crc), 0);
    EXPECT_EQ(crc, 2147483647u);  // 32 sevens saturate
    std::string pub(PACKET_HEAD_TEXT_SIZE, 'P');
    pub[0] = 'I';
    pub[1] = '$';
    pub[2] = '$';
    ASSERT_EQ(Check(1, pub, "NVR8", &crc), 0);
    EXPECT_EQ(std::strlen(versions_.szImagePubVersion), HEAD_VERSION_MAX);
}

// The text the update record takes of the record once the check has split
// it: its first token, and never more than the field.
TEST_F(CheckVersionTest, HeadTextEndsAtItsField) {
    struct Case {
        std::string head;
        std::string text;
    } cases[] = {
        {"INNER$u$A1001P09$-1", "INNER"},
        {std::string(PACKET_HEAD_TEXT_SIZE, 'V'), std::string(PACKET_HEAD_TEXT_SIZE, 'V')},
        {std::string(PACKET_HEAD_TEXT_SIZE - 1, 'W') + "$", std::string(PACKET_HEAD_TEXT_SIZE - 1, 'W')},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head.substr(0, 20));
        uint32_t crc = 0;
        Check(1, c.head, "NVR8", &crc);
        // Guards behind the field: the copy must not reach them.
        struct {
            char field[PACKET_HEAD_TEXT_SIZE];
            char after[8];
        } held;
        std::memcpy(held.field, head_, sizeof head_);
        std::memset(held.after, 'X', sizeof held.after);
        char text[HEAD_TEXT_SIZE];
        std::memset(text, '#', sizeof text);
        UPDATE_GetHeadText(held.field, text);
        EXPECT_EQ(std::string(text), c.text);
    }
}

TEST(NeedCopyModel, InnerVersionAndPublicVersions) {
    struct Case {
        const char *inn;
        const char *localPub;
        const char *imagePub;
        int result;
    } cases[] = {
        {"QRTXK410M007D05xyz", "A1029P30", "A1029P31", 1},
        {"PLMWK410M002D18", "A1029P30", "A1030P00", 1},
        {"QRTXK410M007D05", "A1029P30", "A1029P30", 0},
        {"QRTXK410M007D05", "A1029P31", "A1029P40", 0},  // device already beyond
        {"QRTXK410M007D05", "A1030P00", "A1031P00", 0},
        {"QRTXK410M007D05", "A1028P99", "A1029P29", 0},
        {"OTHERK410M007D05", "A1029P30", "A1029P31", 0},
        {"QRTXK410M007D0", "A1029P30", "A1029P31", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.inn) + " " + c.localPub + " " + c.imagePub);
        UPDATE_VERSIONS_S versions{};
        UPDATE_CopyText(versions.szLocalInnerVersion, c.inn);
        UPDATE_CopyText(versions.szLocalPubVersion, c.localPub);
        UPDATE_CopyText(versions.szImagePubVersion, c.imagePub);
        std::string out = Console([&] { EXPECT_EQ(UPDATE_NeedCopyModel(versions), c.result); });
        EXPECT_EQ(out, c.result ? "\nneed to cp Mmodel to 20G\n" : "");
    }
}

}  // namespace

namespace {

// On a machine without the device's version files the check cannot read the
// installed versions: -2, and nothing of the package is looked at.
TEST(CheckVersionOnHost, NoVersionFileGivesMinusTwo) {
    if (access("/program/.version", F_OK) == 0 || access("/.version", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a version file";
    }
    TEST_TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(UPDATE_OpenLog(dir.File("update.log").c_str()));
    char head[PACKET_HEAD_TEXT_SIZE] = "I$x$A1001P09$-1";
    char list[PACKET_COMPAT_LIST_SIZE] = "NVR8";
    uint32_t crc = 7;
    std::string out = Console([&] { EXPECT_EQ(UPDATE_CheckVersion(0, head, list, nullptr, &crc, nullptr), -2); });
    UPDATE_CloseLog();
    EXPECT_EQ(out, "open version file error\n");
    EXPECT_NE(TEST_ReadFile(dir.File("update.log")).find("get Currentversion failed!\n"), std::string::npos);
    EXPECT_EQ(crc, 7u);
    EXPECT_STREQ(head, "I$x$A1001P09$-1");  // not split: the check stopped first
}

}  // namespace
