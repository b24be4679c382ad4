// The result of a step of a run and the row that names one; the flows are
// tables of these rows (app/run.h).
#pragma once

#include <cstdint>

struct UPDATE_RUN_S;

// What a step leaves the flow with.
enum [[nodiscard]] UPDATE_STEP_E{
    UPDATE_STEP_NEXT = 0,  // go on with the next step
    UPDATE_STEP_DONE,      // the flow is complete (a check that passed)
    UPDATE_STEP_FAILED,    // the flow fails; the code is in iCode
};

// One step of a flow: its name, the message its failure is logged with
// (nullptr: the step logs and publishes its failure itself), the progress
// published once it has passed (UPDATE_STEP_NO_RATE: none) and what it does.
struct UPDATE_STEP_S {
    const char *pszName;
    const char *pszFailed;
    uint32_t ulRateAfter;
    UPDATE_STEP_E (*pfnRun)(UPDATE_RUN_S &run);
};
inline constexpr uint32_t UPDATE_STEP_NO_RATE = UINT32_MAX;
