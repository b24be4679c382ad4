// Shared fixture pieces of the OEM tests: a private directory per test and
// stand-in loadtools / flash_tool programs on PATH that record how they were
// called and keep a copy of the file they were given.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"

namespace oemtest {

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    chmod(path.c_str(), mode);
}

inline bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One recorded call of a stand-in: its command line and the file it got.
struct Call {
    std::string line;
    std::string file;
};

class OemFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/update-oem-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        bin_ = root_ + "/bin";
        rec_ = root_ + "/rec";
        mkdir(bin_.c_str(), 0755);
        mkdir(rec_.c_str(), 0755);
        // loadtools gets the file first, flash_tool second ("w", file).
        WriteStandIn("loadtools", "$1");
        WriteStandIn("flash_tool", "$2");
        const char *path = std::getenv("PATH");
        oldPath_ = path != nullptr ? path : "/usr/bin:/bin";
        setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
        ASSERT_TRUE(UPDATE_OpenLog((root_ + "/update.log").c_str()));
    }
    void TearDown() override {
        UPDATE_CloseLog();
        setenv("PATH", oldPath_.c_str(), 1);
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    void WriteStandIn(const std::string &name, const std::string &fileArg) {
        WriteFile(bin_ + "/" + name,
                  "#!/bin/sh\n"
                  "n=$(($(cat '" +
                      rec_ +
                      "/count' 2>/dev/null || echo 0) + 1))\n"
                      "echo $n > '" +
                      rec_ +
                      "/count'\n"
                      "printf '%s' \"" +
                      name + "\" > '" + rec_ +
                      "'/call$n\n"
                      "for a in \"$@\"; do printf ' [%s]' \"$a\" >> '" +
                      rec_ +
                      "'/call$n; done\n"
                      "cp \"" +
                      fileArg + "\" '" + rec_ +
                      "'/file$n 2>/dev/null\n"
                      "exit $(cat '" +
                      rec_ + "/rc_" + name + "' 2>/dev/null || echo 0)\n",
                  0755);
    }
    // Makes the stand-in end with this status from now on.
    void FailWith(const std::string &name, int status) {
        WriteFile(rec_ + "/rc_" + name, std::to_string(status) + "\n");
    }
    std::vector<Call> Calls() const {
        std::vector<Call> calls;
        for (int n = 1; Exists(rec_ + "/call" + std::to_string(n)); ++n) {
            calls.push_back(
                {ReadFile(rec_ + "/call" + std::to_string(n)), ReadFile(rec_ + "/file" + std::to_string(n))});
        }
        return calls;
    }
    std::string Log() const { return ReadFile(root_ + "/update.log"); }

    std::string root_;
    std::string bin_;
    std::string rec_;
    std::string oldPath_;
};

}  // namespace oemtest
