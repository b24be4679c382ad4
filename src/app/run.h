// The run context and the named steps the three flows (the worker's
// installation, the hand-over of unknown arguments, the single-image mode)
// are made of.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/single_image.h"
#include "app/steps.h"
#include "common/request.h"
#include "fetch/transport.h"
#include "package/board.h"
#include "package/package_check.h"
#include "package/package_format.h"
#include "package/version.h"

// Everything one run knows, built once by update() from the request and the
// board; the steps fill in what they read (table, versions, CRC).
struct UPDATE_RUN_S {
    UPDATE_PARAM_S *pstRequest = nullptr;
    const BOARD_INFO_S *pstBoard = nullptr;
    UPDATE_FETCH_SOURCE_S stSource{};
    char szName[UPDATE_PATH_SIZE] = {0};   // the package's name at its source
    char szLocal[UPDATE_PATH_SIZE] = {0};  // where the run reads the package (its verified copy once there is one)
    bool bCheckOnly = false;               // -check: nothing on the device changes
    bool bForce = false;                   // -f: the payload CRC is not checked
    std::vector<std::string> vecLeftover;  // the words handed over as they came

    // Read by the steps.
    std::unique_ptr<char[]> compat;  // the package's compatibility list
    char szHead[PACKET_HEAD_TEXT_SIZE] = {0};
    // The package's checks, with what they found: table, CRC, versions.
    UPDATE_PACKAGE_CHECK_S stCheck;
    bool bPrepared = false;           // the configuration files went and the models came
    UPDATE_SINGLE_IMAGE_S stImage{};  // the single-image mode's plan
    uint64_t ulImageSize = 0;

    // The code the run ends with when a step failed: published in the status
    // record and, made documented, the exit status.
    int iCode = 0;
};

// Builds the context of a run of the request on the board.
void UPDATE_MakeRun(UPDATE_PARAM_S *pstRequest, const BOARD_INFO_S *pstBoard, UPDATE_RUN_S *pstRun);

// Runs the steps in order until one fails or completes the flow. A failure
// is logged with its message and, when bPublish, published with the code
// (UPDATE_ReportFailure). UPDATE_STEP_DONE once every step passed.
template <size_t N>
UPDATE_STEP_E UPDATE_RunSteps(const UPDATE_STEP_S (&steps)[N], UPDATE_RUN_S &run, bool bPublish);
UPDATE_STEP_E UPDATE_RunStepList(const UPDATE_STEP_S *pastSteps, size_t count, UPDATE_RUN_S &run, bool bPublish);
template <size_t N>
UPDATE_STEP_E UPDATE_RunSteps(const UPDATE_STEP_S (&steps)[N], UPDATE_RUN_S &run, bool bPublish) {
    return UPDATE_RunStepList(steps, N, run, bPublish);
}

// A failed step's result, with the code the run ends with.
UPDATE_STEP_E UPDATE_StepFailed(UPDATE_RUN_S &run, int code);

// Steps that more than one flow runs.
// Reads the sub-image table of the package at szLocal.
UPDATE_STEP_E UPDATE_StepReadTable(UPDATE_RUN_S &run);
// Goes on with the verified copy of the package, once there is one.
void UPDATE_UseVerifiedCopy(char (&szLocal)[UPDATE_PATH_SIZE]);

// The flows: the worker's installation is UPDATE_LoadUpdate (app/worker.h),
// the hand-over RelocateUpdate (app/relocate.h), the single-image mode
// UPDATE_LoadSingleImage (app/single_image.h).
