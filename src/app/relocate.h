// Running from RAM, the single-instance rule, the hand-over of unknown
// arguments to the package's own tool, and the staged reboot.
#pragma once

#include <string>
#include <vector>

#include "common/request.h"

int UPDATE_RelocateSelf(char **argv);
// True when this process would copy itself to the RAM copy while another
// process executes that file: an update is running, and the copy would pull
// its executable from under it.
bool UPDATE_RamCopyInUse();
// The single-instance lock, taken before anything is fetched, copied or
// written. A process started by the holder (the re-execution from RAM, the
// package's tool of a hand-over) inherits the holder's descriptor and so
// holds the lock too; any other start finds it taken.
enum UPDATE_LOCK_E {
    UPDATE_LOCK_HELD = 0,   // this process holds the lock
    UPDATE_LOCK_BUSY = 1,   // another update holds it
    UPDATE_LOCK_NONE = -1,  // no lock could be taken on a regular file: the run is refused
};
UPDATE_LOCK_E UPDATE_TakeUpdateLock();
int FUNC_CountPid(const char *pszName);
int RelocateUpdate(UPDATE_PARAM_S *pstParam, const std::vector<std::string> &vecLeftover);
void UPDATE_Reboot();
void UPDATE_UnlockFlash();
