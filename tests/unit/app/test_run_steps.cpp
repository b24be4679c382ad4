#include "app/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/result.h"
#include "common/status.h"

namespace {

// What the steps of a flow did, in order.
std::string g_trace;

UPDATE_STEP_E Pass(UPDATE_RUN_S &run) {
    (void)run;
    g_trace += "pass ";
    return UPDATE_STEP_NEXT;
}

UPDATE_STEP_E Fail(UPDATE_RUN_S &run) {
    g_trace += "fail ";
    return UPDATE_StepFailed(run, UPDATE_CRC_MISMATCH);
}

UPDATE_STEP_E FailQuietly(UPDATE_RUN_S &run) {
    g_trace += "quiet ";
    return UPDATE_StepFailed(run, 127);
}

// The run fails (its watch gives up) while this step runs.
UPDATE_STEP_E FailedMeanwhile(UPDATE_RUN_S &run) {
    (void)run;
    g_trace += "stopped ";
    (void)UPDATE_RequestStop();
    return UPDATE_STEP_NEXT;
}

UPDATE_STEP_E Done(UPDATE_RUN_S &run) {
    (void)run;
    g_trace += "done ";
    return UPDATE_STEP_DONE;
}

// The flows below publish no progress and no failure: nothing but the
// console sees them.
constexpr UPDATE_STEP_S kAllPass[] = {
    {"one", "one failed\n", UPDATE_STEP_NO_RATE, Pass},
    {"two", "two failed\n", UPDATE_STEP_NO_RATE, Pass},
};
constexpr UPDATE_STEP_S kFailsSecond[] = {
    {"one", "one failed\n", UPDATE_STEP_NO_RATE, Pass},
    {"two", "two failed\n", UPDATE_STEP_NO_RATE, Fail},
    {"three", "three failed\n", UPDATE_STEP_NO_RATE, Pass},
};
constexpr UPDATE_STEP_S kQuietFailure[] = {
    {"one", nullptr, UPDATE_STEP_NO_RATE, FailQuietly},
    {"two", "two failed\n", UPDATE_STEP_NO_RATE, Pass},
};
constexpr UPDATE_STEP_S kStoppedInFirst[] = {
    {"one", "one failed\n", UPDATE_STEP_NO_RATE, FailedMeanwhile},
    {"two", "two failed\n", UPDATE_STEP_NO_RATE, Pass},
    {"three", "three failed\n", UPDATE_STEP_NO_RATE, Pass},
};
constexpr UPDATE_STEP_S kEndsEarly[] = {
    {"one", "one failed\n", UPDATE_STEP_NO_RATE, Done},
    {"two", "two failed\n", UPDATE_STEP_NO_RATE, Pass},
};

TEST(RunSteps, TableOfFlows) {
    struct Case {
        const char *what;
        const UPDATE_STEP_S *steps;
        size_t count;
        UPDATE_STEP_E result;
        const char *trace;
        const char *console;
        int code;
    } cases[] = {
        {"every step in order, then done", kAllPass, 2, UPDATE_STEP_DONE, "pass pass ", "", 0},
        {"a failure stops the flow with its message and code", kFailsSecond, 3, UPDATE_STEP_FAILED, "pass fail ",
         "two failed\n", UPDATE_CRC_MISMATCH},
        {"a step without a message reports its own failure", kQuietFailure, 2, UPDATE_STEP_FAILED, "quiet ", "", 127},
        {"a completed flow runs no later step", kEndsEarly, 2, UPDATE_STEP_DONE, "done ", "", 0},
        {"a run that failed meanwhile begins no later step", kStoppedInFirst, 3, UPDATE_STEP_FAILED, "stopped ",
         "the update has failed: two and the later steps are not started\n", UPDATE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UPDATE_ResetStatus();
        UPDATE_RUN_S run;
        g_trace.clear();
        testing::internal::CaptureStdout();
        const UPDATE_STEP_E result = UPDATE_RunStepList(c.steps, c.count, run, false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_trace, c.trace);
        EXPECT_EQ(run.iCode, c.code);
    }
    UPDATE_ResetStatus();
}

TEST(MakeRun, NameAndPathAndFlagsOnceFromTheRequest) {
    UPDATE_PARAM_S request{};
    request.TransType = UPDATE_TRANS_FTP;
    request.PathFlag = 1;
    request.CheckFlag = 1;
    request.ForceFlag = 1;
    std::snprintf(request.szPath, sizeof request.szPath, "%s", "/pub");
    std::snprintf(request.szRemote, sizeof request.szRemote, "%s", "10.0.0.2");
    UPDATE_RUN_S run;
    UPDATE_MakeRun(&request, nullptr, &run);
    EXPECT_STREQ(run.szName, "/pub/Program.bin");
    EXPECT_STREQ(run.szLocal, "/tmp/Program.bin");
    EXPECT_TRUE(run.bCheckOnly);
    EXPECT_TRUE(run.bForce);
    EXPECT_EQ(run.stSource.usTransType, UPDATE_TRANS_FTP);
    EXPECT_STREQ(run.stSource.pszServer, "10.0.0.2");
}

}  // namespace
