// The worker and the watch as they run together: the worker publishes
// through the status mutex and logs while the watch polls and logs. The
// thread-sanitizer build runs these and reports any unguarded access.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "app/worker.h"
#include "common/log.h"
#include "common/status.h"

namespace {

class WorkerWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef UPDATE_TEST_HOOKS
        setenv("UPDATE_TEST_TIME_SCALE", "0.001", 1);
#endif
        char tmpl[] = "/tmp/update-concurrency-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
        ASSERT_TRUE(UPDATE_InitMutex());
        UPDATE_ResetStatus();
        ASSERT_TRUE(UPDATE_OpenLog(path_.c_str()));
    }
    void TearDown() override {
        UPDATE_CloseLog();
        UPDATE_ResetStatus();
        unlink(path_.c_str());
    }
    std::string Log() {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs the watch against a worker routine; returns the watch's result.
    template <typename Worker>
    int WatchWhile(Worker worker) {
        std::thread thread(worker);
        testing::internal::CaptureStdout();
        int result = UPDATE_Watch();
        testing::internal::GetCapturedStdout();
        thread.join();
        return result;
    }
    std::string path_;
};

constexpr int kRecords = 200;

TEST_F(WorkerWatchTest, RisingProgressEndsTheWatchWithSuccess) {
    std::atomic<bool> stop{false};
    // A second reader takes consistent copies while the two others run.
    std::thread reader([&stop] {
        while (!stop.load()) {
            UPDATE_STATUS_S seen = UPDATE_GetStatus();
            ASSERT_GE(seen.progress, 0);
            ASSERT_LE(seen.progress, 100);
        }
    });
    int result = WatchWhile([] {
        for (int i = 1; i <= 100; ++i) {
            UPDATE_LOG("worker step %d\n", i);
            UPDATE_SetStatus(0, i, 0);
            usleep(200);
        }
    });
    stop = true;
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(UPDATE_GetStatus().progress, 100);
}

TEST_F(WorkerWatchTest, ErrorDuringProgressIsTheWatchResult) {
    int result = WatchWhile([] {
        for (int i = 1; i <= 50; ++i) {
            UPDATE_SetStatus(0, i, 0);
        }
        UPDATE_SetStatus(-4, 0, 0);
    });
    EXPECT_EQ(result, -4);
    EXPECT_EQ(UPDATE_GetStatus().err, -4);
    EXPECT_EQ(UPDATE_GetStatus().progress, 50);
}

TEST_F(WorkerWatchTest, FinishedCheckEndsTheWatch) {
    int result = WatchWhile([] {
        UPDATE_SetStatus(0, 30, 0);
        UPDATE_SetStatus(0, 0, 1);
    });
    EXPECT_EQ(result, 0);
}

// The watch polls once a tick but ends as soon as the worker publishes its
// end: with a tick far longer than the bound, each end stops the watch at once.
TEST_F(WorkerWatchTest, WatchEndsOnTheWorkersEndWithinItsTick) {
#ifndef UPDATE_TEST_HOOKS
    GTEST_SKIP() << "needs the test tick";
#else
    setenv("UPDATE_TEST_WATCH_TICK", "30", 1);
    const struct {
        const char *what;
        int err, progress, done;
        int result;
    } ends[] = {{"finished check", 0, 0, 1, 0}, {"installed", 0, 100, 0, 0}, {"failure", -4, 0, 0, -4}};
    for (const auto &end : ends) {
        SCOPED_TRACE(end.what);
        UPDATE_ResetStatus();
        const auto start = std::chrono::steady_clock::now();
        int result = WatchWhile([&end] {
            // Published once the watch waits in its first tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            UPDATE_SetStatus(0, 10, 0);
            UPDATE_SetStatus(end.err, end.progress, end.done);
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result, end.result);
        // A hang bound, far below the tick and far above a slow machine's wake.
        EXPECT_LT(seconds, 15.0);
    }
    unsetenv("UPDATE_TEST_WATCH_TICK");
#endif
}

TEST_F(WorkerWatchTest, RecordsFromTwoThreadsStayWhole) {
    auto writer = [](const char *who) {
        for (int i = 0; i < kRecords; ++i) {
            UPDATE_LOG("%s record %d of the run\n", who, i);
        }
    };
    std::thread first(writer, "worker");
    writer("main");
    first.join();
    std::string log = Log();
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    const std::regex whole(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[test_concurrency\.cpp \d+\](worker|main) record \d+ of the run)");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        ++count;
    }
    EXPECT_EQ(count, 2 * kRecords);
}

}  // namespace
