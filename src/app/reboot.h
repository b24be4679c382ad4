// The end of a run on the device: the NOR chip unlocked for the next boot,
// and the two ways the device is rebooted.
#pragma once

#include "package/board.h"

// The staged reboot: process 1 asked to end three times, then the reset file.
void UPDATE_Reboot();
// The reboot after a failed single-image write, as one shell line (the
// device's own reboot program first, then the same steps as UPDATE_Reboot).
void UPDATE_RebootByShell();
// Unlocks the whole NOR chip of a NOR board; nothing on other boards.
void UPDATE_UnlockFlash(const BOARD_INFO_S *pstBoard);
