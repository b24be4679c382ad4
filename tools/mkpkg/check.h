// A host dry-run of a recorder's decision on a package: the tool's own
// signature check, then the list of package checks that "update -check" runs
// (table, board, version, images, CRC), against a device state given on the
// command line.
#pragma once

#include <string>
#include <vector>

#include "package/board.h"

// One step of the decision and how it ended: "passed", "failed" or
// "not run" (a step after the one that decided).
struct MKPKG_CHECK_STEP_S {
    std::string name;
    std::string outcome;
};

struct MKPKG_DEVICE_S {
    std::string pub;                                   // PUB of the recorder's version file
    std::string newer;                                 // NEW (the PUB when not given)
    std::string inner = "Unknown";                     // INN
    std::string boardType = "Unknown";                 // first line of the board's proc file
    const BOARD_INFO_S *board = nullptr;               // the profile the recorder's tool is built for
    std::vector<std::string> keys;                     // the fleet's package keys (none: unsigned fleet)
    std::vector<MKPKG_CHECK_STEP_S> *steps = nullptr;  // when given: every step of the list, with its outcome
};

// The meaning of a check's result as its last line says it ("would install",
// "refused", "not newer", "board not in the list", "CRC mismatch").
const char *MKPKG_CheckMeaning(int result);

// Prints the tool's own verdict lines and returns its result: 0, or the
// failure code (-1 failed, -2 not newer, -3 board, -4 CRC).
int MKPKG_CheckPackage(const char *pszPath, const MKPKG_DEVICE_S &device);
