#include "install/tool_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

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

// The carried tool's status as this tool's result.
TEST(ToolVerdict, RunStatusesPassOthersFail) {
    const struct {
        int status;
        int result;
    } cases[] = {
        {0, 0},  {255, -1}, {254, -2}, {253, -3}, {252, -4}, {251, -5}, {1, -1},
        {2, -1}, {4, -1},   {3, -1},   {127, -1}, {250, -1}, {-1, -1},  // killed: the runner's -1
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDATE_ToolVerdict(c.status), c.result) << c.status;
    }
}

}  // namespace
