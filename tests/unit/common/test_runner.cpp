#include "common/runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Replaces each run of digits that starts a line by "PID".
std::string WithoutPids(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lineStart && text[i] >= '0' && text[i] <= '9') {
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                ++i;
            }
            out += "PID";
            --i;
            lineStart = false;
            continue;
        }
        out += text[i];
        lineStart = text[i] == '\n';
    }
    return out;
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/update-runner-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Records its arguments, one per line.
        args_ = dir_ + "/args.out";
        WriteScript("rec", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + args_ + "\nexit 0\n");
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::string WriteScript(const std::string &name, const std::string &body) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string Args() {
        std::ifstream in(args_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs a command line and returns its result, the console text in *out.
    static int Run(const std::string &line, std::string *out) {
        testing::internal::CaptureStdout();
        int rc = UPDATE_RunCmdLine(line.c_str());
        *out = testing::internal::GetCapturedStdout();
        return rc;
    }
    std::string dir_;
    std::string args_;
};

TEST_F(RunnerTest, LineLengthLimit) {
    std::string rec = dir_ + "/rec";
    auto lineOf = [&](size_t total) {
        std::string line = rec;
        while (line.size() + 17 <= total) {
            line += " " + std::string(16, 'w');
        }
        line += " " + std::string(total - line.size() - 1, 'z');
        return line;
    };
    std::string out;
    std::string ok = lineOf(511);
    ASSERT_EQ(ok.size(), 511u);
    EXPECT_EQ(Run(ok, &out), 0);
    EXPECT_EQ(out, "");
    std::string tooLong = lineOf(512);
    ASSERT_EQ(tooLong.size(), 512u);
    EXPECT_EQ(Run(tooLong, &out), -1);
    EXPECT_EQ(out, "Invalid argument: cmd len 512\n");
}

TEST_F(RunnerTest, WordCountAndWordLengthLimits) {
    std::string rec = dir_ + "/rec";
    std::string line = rec;
    for (int i = 1; i < 30; ++i) {
        line += " a" + std::to_string(i);
    }
    std::string out;
    EXPECT_EQ(Run(line, &out), 0);  // 30 words
    EXPECT_EQ(Run(line + " thirty1", &out), -1);
    EXPECT_EQ(out, "Invalid argument: arg num 30 arg len 7\n");

    std::string w63(63, 'x');
    EXPECT_EQ(Run(rec + " one " + w63, &out), 0);
    EXPECT_EQ(Args(), "one\n" + w63 + "\n");
    EXPECT_EQ(Run(rec + " one " + w63 + "y", &out), -1);
    EXPECT_EQ(out, "Invalid argument: arg num 2 arg len 64\n");
}

TEST_F(RunnerTest, SplitsAtBlanksAndTabsWithoutQuoting) {
    std::string out;
    EXPECT_EQ(Run("  \t" + dir_ + "/rec \t a  'b c'\t\"d\"  ", &out), 0);
    EXPECT_EQ(Args(), "a\n'b\nc'\n\"d\"\n");
}

std::string Words(int n) {
    std::string line;
    for (int i = 0; i < n; ++i) {
        // Appended piece by piece: g++ 12 at -O3 reports a false overlap
        // (-Wrestrict) for "literal" + std::string.
        line += " w";
        line += std::to_string(i);
    }
    return line;
}

std::string JoinedWords(int n) {
    std::string joined;
    for (int i = 0; i < n; ++i) {
        joined += 'w';
        joined += std::to_string(i);
        joined += '|';
    }
    return joined;
}

TEST(SplitCmdLine, WordsWithoutRunningAnything) {
    struct Case {
        std::string line;
        int count;
        std::string joined;  // the words, each followed by '|'
    };
    const Case cases[] = {
        {"", 0, ""},
        {" \t ", 0, ""},
        {"\t/bin/x  -a\t'b c' ", 4, "/bin/x|-a|'b|c'|"},
        {"/bin/x " + std::string(63, 'w'), 2, "/bin/x|" + std::string(63, 'w') + "|"},
        {"/bin/x " + std::string(64, 'w'), -1, ""},
        {Words(30), 30, JoinedWords(30)},
        {Words(31), -1, ""},
        {std::string(512, ' '), -1, ""},
    };
    for (const Case &c : cases) {
        char words[UPDATE_CMD_WORD_SLOTS][UPDATE_CMD_WORD_SIZE] = {};
        char *slots[UPDATE_CMD_WORD_SLOTS];
        for (size_t i = 0; i < UPDATE_CMD_WORD_SLOTS; ++i) {
            slots[i] = words[i];
        }
        testing::internal::CaptureStdout();
        std::optional<size_t> split = UPDATE_SplitCmdLine(c.line.c_str(), slots);
        int count = split ? static_cast<int>(*split) : -1;
        (void)testing::internal::GetCapturedStdout();
        ASSERT_EQ(count, c.count) << c.line;
        std::string joined;
        for (int i = 0; i < count; ++i) {
            joined += std::string(words[i]) + "|";
        }
        EXPECT_EQ(joined, c.joined) << c.line;
    }
}

TEST_F(RunnerTest, ExitStatusKillsStopsAndMissingPrograms) {
    std::string out;
    WriteScript("three", "exit 3\n");
    EXPECT_EQ(Run(dir_ + "/three", &out), 3);

    WriteScript("killed", "kill -9 $$\n");
    EXPECT_EQ(Run(dir_ + "/killed", &out), -1);
    EXPECT_EQ(WithoutPids(out), "PID killed by signal 9\n");

    WriteScript("stops", "(sleep 0.3; kill -CONT $$) &\nkill -STOP $$\nsleep 0.3\nexit 7\n");
    EXPECT_EQ(Run(dir_ + "/stops", &out), 7);
    EXPECT_EQ(WithoutPids(out), "PID stopped by signal 19\nPID continued by signal\n");
    EXPECT_EQ(out.substr(0, out.find(' ')), out.substr(out.find('\n') + 1, out.find(' ')));

    EXPECT_EQ(Run(dir_ + "/missing arg", &out), 1);
    EXPECT_EQ(out, "Failed to exe cmd No such file or directory\n");
    // A bare name is never looked up along PATH.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(Run("true", &out), 1);
    EXPECT_EQ(Run("   \t ", &out), 1);
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(RunnerTest, ExecArgvRedirectsStreams) {
    std::string script = WriteScript("streams", "cat; echo out; echo err >&2\n");
    std::ofstream(dir_ + "/in") << "input\n";
    std::ofstream(dir_ + "/err") << "before\n";
    std::string in = dir_ + "/in", outPath = dir_ + "/out", err = dir_ + "/err";
    UPDATE_SPAWN_IO_S io{in.c_str(), outPath.c_str(), false, err.c_str()};
    char *argv[] = {script.data(), nullptr};
    EXPECT_EQ(UPDATE_ExecArgvIo(argv, &io), 0);
    std::ifstream o(outPath), e(err);
    std::stringstream so, se;
    so << o.rdbuf();
    se << e.rdbuf();
    EXPECT_EQ(so.str(), "input\nout\n");
    EXPECT_EQ(se.str(), "before\nerr\n");
}

TEST(SystemCmd, StatusReduction) {
    EXPECT_EQ(UPDATE_SystemCmd("true"), 0);
    EXPECT_EQ(UPDATE_SystemCmd("exit 3"), 3);
    EXPECT_EQ(UPDATE_SystemCmd("kill -9 $$"), -1);
    EXPECT_EQ(UPDATE_SystemCmd("no-such-command-here 2>/dev/null"), 127);
}

TEST(ShellQuote, EveryValueStaysOneWord) {
    const char *values[] = {"plain", "a b", "x;touch /tmp/pwned", "it's", "$(id)", "`id`", "\"q\"", "-n", "", "a\nb"};
    for (const char *v : values) {
        SCOPED_TRACE(v);
        char quoted[256];
        ASSERT_TRUE(UPDATE_ShellQuote(v, quoted, sizeof quoted));
        std::string cmd = std::string("printf '%s|' ") + quoted + " > /tmp/update-quote-test";
        ASSERT_EQ(UPDATE_SystemCmd(cmd.c_str()), 0);
        std::ifstream in("/tmp/update-quote-test");
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), std::string(v) + "|");
    }
    std::remove("/tmp/update-quote-test");
    char small[4];
    EXPECT_FALSE(UPDATE_ShellQuote("abcd", small, sizeof small));
    EXPECT_STREQ(small, "");
}

}  // namespace
