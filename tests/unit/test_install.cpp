/*
 * Checks which install passes UPDATE_PlanPasses chooses for a requested type and a board's mask.
 * Plan turns the filled part of the pass array into pairs of type and file name, which the table
 * compares in order, so a wrong sequence fails as well as a wrong set.
 */
#include "install/install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/board.h"

namespace {

std::vector<std::pair<uint32_t, std::string>> Plan(uint32_t type, uint32_t mask) {
    UPDATE_PASS_S passes[UPDATE_MAX_PASSES];
    int n = UPDATE_PlanPasses(type, mask, passes);
    std::vector<std::pair<uint32_t, std::string>> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(passes[i].ulType, passes[i].pszName);
    }
    return out;
}

TEST(InstallPlan, PassesForRequestAndBoard) {
    using P = std::vector<std::pair<uint32_t, std::string>>;
    // 0x0A25 is 0x800 + 0x200 + 0x20 + 0x4 + 0x1 and expects five passes, lowest bit first. 0x0040
    // adds nothing to 0x0042 and alone expects an empty plan.
    const struct {
        uint32_t type;
        uint32_t mask;
        P passes;
    } cases[] = {
        {0x00A3, 0x20ff, P{{0xa3, "All.bin"}}},
        {0x00E3, 0x20ff, P{{0xa3, "All.bin"}}},  // the self-update bit plans no pass of its own
        {0x0009, 0x20ff, P{{0x1, "uImage.bin"}, {0x8, "Config.bin"}}},
        {0x00AB, 0x20ff, P{{0xa3, "All.bin"}, {0x8, "Config.bin"}}},
        {0x0042, 0x20ff, P{{0x2, "Program.bin"}}},
        {0x0083, 0x00df, P{{0xa3, "All.bin"}}},  // board without web control: request holds only its bits
        {0x0200, 0x07ff, P{{0x200, "SlaveKernel.bin"}}},
        {0x0004, 0x20ff, P{{0x4, "Uboot.bin"}}},
        {0x0040, 0x20ff, P{}},
        {0x0A25, 0x7ff, P{{0x1, "uImage.bin"}, {0x4, "Uboot.bin"}, {0x20, "Activex.bin"}, {0x200, "SlaveKernel.bin"},
                          {0x800, "TvConfig.bin"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Plan(c.type, c.mask), c.passes);
    }
}

}  // namespace
