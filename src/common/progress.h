// The run's overall progress: every value passes through UPDATE_SetRate,
// which writes the progress file "/tmp/update_rate.log" (read by other
// processes of the device) and the shared status the watch polls.
#pragma once

#include <cstdint>

inline constexpr const char *UPDATE_RATE_FILE = "/tmp/update_rate.log";

// The progress a run publishes, step by step (the file's readers know these values).
enum : uint32_t {
    UPDATE_RATE_START = 0,
    UPDATE_RATE_SINGLE_PLANNED = 5,    // single image: the request is understood
    UPDATE_RATE_SINGLE_FETCHING = 10,  // single image: the fetch starts
    UPDATE_RATE_SINGLE_FETCHED = 40,   // single image: the image is here
    UPDATE_RATE_HANDED_OVER = 20,      // the package's own tool takes over
    UPDATE_RATE_KERNEL_DONE = 60,      // the installation's steps, each once its turn is over
    UPDATE_RATE_PROGRAM_DONE = 65,
    UPDATE_RATE_TVCONFIG_DONE = 70,
    UPDATE_RATE_ACTIVEX_DONE = 80,
    UPDATE_RATE_UBOOT_DONE = 85,
    UPDATE_RATE_INSTALLED = 99,
    UPDATE_RATE_DONE = 100,
    UPDATE_RATE_FAILED = 101,
};

// Publishes a progress value: 101 is a failure, published in the status with
// the error -1.
void UPDATE_SetRate(uint32_t ulPercent);
// The same with the status error that a failure (101) is published with.
void UPDATE_PublishRate(uint32_t ulPercent, int failCode);
// Writes one value to the progress file only, without touching the status.
void UPDATE_WriteRateFile(uint32_t ulPercent);

// What a download in progress does to each value before it is published
// (folds its own rate in, or turns the value into 101 when it failed).
using UPDATE_RATE_FOLD_FN = void (*)(uint32_t *pulPercent);
// Installs the fold (nullptr: none) for the values up to 100 from here on.
void UPDATE_SetRateFold(UPDATE_RATE_FOLD_FN pfnFold);
