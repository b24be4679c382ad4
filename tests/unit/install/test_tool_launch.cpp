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

}  // namespace
