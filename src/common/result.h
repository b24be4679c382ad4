// The codes a run ends with; the exit status shows them as an unsigned byte
// (255 for -1, 254 for -2, ...). 0 is success. The HTTP download's own codes
// (2 too small, 4 failed) are its status record's values.
#pragma once

enum UPDATE_RESULT_E : int {
    UPDATE_OK = 0,
    UPDATE_FAILED = -1,          // most failures
    UPDATE_NOT_NEWER = -2,       // the package is not newer, or the versions are unreadable
    UPDATE_BOARD_MISMATCH = -3,  // the board is not in the package's compatibility list
    UPDATE_CRC_MISMATCH = -4,    // the payload CRC is wrong
    UPDATE_STALLED = -5,         // no rise in progress for 601 polls
};
