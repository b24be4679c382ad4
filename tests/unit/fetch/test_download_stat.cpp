#include "fetch/download_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DownloadStatRecord, FormatsTheExactRecord) {
    char buf[UPDATE_DOWNLOAD_STAT_MAX + 1];
    int len = UPDATE_FormatDownloadStat(buf, sizeof buf, 1, 0);
    EXPECT_EQ(std::string(buf), "Stat:1,DownladRate:0");
    EXPECT_EQ(len, 20);
    UPDATE_FormatDownloadStat(buf, sizeof buf, 4294967295u, 100);
    EXPECT_EQ(std::string(buf), "Stat:4294967295,DownladRate:100");
}

TEST(DownloadStatRecord, ParsesWhatWasWrittenAndZeroesMissingFields) {
    struct Case {
        const char *record;
        uint32_t rate;
        uint32_t stat;
    } cases[] = {
        {"Stat:0,DownladRate:57", 57, 0},
        {"Stat:0,DownladRate:7", 7, 0},  // shorter than a two-digit record before it
        {"Stat:2,DownladRate:100", 100, 2},
        {"Stat:4", 0, 4},
        {"garbage", 0, 0},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t rate = 99;
        uint32_t stat = 99;
        UPDATE_ParseDownloadStat(c.record, &rate, &stat);
        EXPECT_EQ(rate, c.rate) << c.record;
        EXPECT_EQ(stat, c.stat) << c.record;
    }
}

// Any process may write the file: a rate read back is a percent whatever it
// says, so folding it never passes the end of the scale.
TEST(DownloadStatRecord, RateReadBackStaysOnTheScale) {
    struct Case {
        const char *record;
        uint32_t rate;
    } cases[] = {
        {"Stat:0,DownladRate:200", 100},
        {"Stat:0,DownladRate:101", 100},
        {"Stat:0,DownladRate:-5", 0},
        {"Stat:0,DownladRate:-99999999999999999999999", 0},
        {"Stat:0,DownladRate:4294967296", 100},
        {"Stat:0,DownladRate:99999999999999999999999", 100},
        {"Stat:1,DownladRate:57", 57},
        {"Stat:0,DownladRate:100", 100},
        {"Stat:0,DownladRate:0", 0},
    };
    for (const Case &c : cases) {
        uint32_t rate = 7;
        uint32_t stat = 7;
        UPDATE_ParseDownloadStat(c.record, &rate, &stat);
        EXPECT_EQ(rate, c.rate) << c.record;
        EXPECT_LE(UPDATE_FoldDownloadRate(99, rate), 99u) << c.record;
    }
}

TEST(DownloadStatMerge, HealthyCodesAreZeroAndOne) {
    for (uint32_t stat = 0; stat < 8; ++stat) {
        EXPECT_EQ(UPDATE_IsDownloadHealthy(stat), stat == 0 || stat == 1) << stat;
    }
}

TEST(DownloadStatMerge, DownloadFillsTheFirstHalfOfTheScale) {
    // During a download at 57 percent the overall value is 28.
    EXPECT_EQ(UPDATE_FoldDownloadRate(0, 57), 28u);
    // After a finished download the installation fills the second half.
    const uint32_t installed[] = {20, 60, 65, 70, 80, 85, 99, 100};
    const uint32_t published[] = {60, 80, 82, 85, 90, 92, 99, 100};
    for (size_t i = 0; i < sizeof installed / sizeof installed[0]; ++i) {
        EXPECT_EQ(UPDATE_FoldDownloadRate(installed[i], 100), published[i]) << installed[i];
    }
}

TEST(DownloadRate, StaysWithinZeroToHundred) {
    struct Case {
        double total;
        double now;
        uint32_t rate;
    } cases[] = {
        {0, 0, 0},                                                // no length announced yet
        {0, 5000, 0},                                             // never announced: no percent to report
        {-1, 5000, 0},                                            // the library's "unknown"
        {1000, 579, 57},                                          // truncated
        {1000, 999.9, 99}, {1000, 1000, 100}, {1000, 2000, 100},  // never above the scale
        {1000, -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_DownloadRate(c.total, c.now), c.rate) << c.total << " " << c.now;
    }
}

}  // namespace
